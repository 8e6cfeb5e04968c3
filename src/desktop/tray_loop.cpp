/*
 * Chooses between the GUI loop and a plain one that blocks on the event channel. Both pass their
 * events to the same handler, so a run without a display still refreshes and quits in the same
 * way.
 */
#include "desktop/tray_loop.hpp"

#include "desktop/tray_gui.hpp"
#include "desktop/tray_handler.hpp"
#include "platform/display.hpp"

namespace sorvendale {
namespace {

// No display: no menu and no icon to draw on.
class HeadlessView final : public TrayView {
public:
    void set_status_text(std::string_view) override {}
    void set_approvals_enabled(bool) override {}
    void set_autostart_checked(bool) override {}
    // This false makes the start event log the missing icon; has_icon then ends each redraw before
    // the image and tooltip.
    bool build_icon() override { return false; }
    bool has_icon() const override { return false; }
    void set_icon(bool) override {}
    void set_tooltip(std::string_view) override {}
    void drop_icon() override {}
};

int run_plain_loop(TrayModel &model, TrayEvents &events) {
    HeadlessView view;
    TrayHandler handler{model, view, tray_menu_table()};
    tray_event_handler(handler, LoopStarted{});
    for (;;) {
        const auto batch = events.wait_take();
        if (batch.empty()) return 0;  // closed
        for (const UserEvent &event : batch) {
            if (tray_event_handler(handler, event) == LoopControl::Exit) {
                // Events behind the Quit in this batch are dropped, and later sends are ignored.
                events.close();
                return 0;
            }
        }
    }
}

}  // namespace

int run_tray_loop(TrayModel &model, TrayEvents &events, const std::function<void()> &session_end) {
    if (display_available()) {
        // Tests the optional, not the number, so exit code 0 counts as a finished run.
        if (const auto code = run_gui_tray_loop(model, events, gui_platform_candidates(), session_end))
            return *code;
    }
    return run_plain_loop(model, events);
}

}  // namespace sorvendale
