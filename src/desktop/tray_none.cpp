// The tray backend of builds without a GUI toolkit: app mode runs without an icon.
#include "desktop/tray_gui.hpp"

namespace sorvendale {

std::optional<int> run_gui_tray_loop(TrayModel &, TrayEvents &, const std::string &,
                                     const std::function<void()> &) {
    return std::nullopt;
}

}  // namespace sorvendale
