#pragma once
// The GUI side of the tray loop: the icon and its menu, drawn by the one backend that the build
// links (tray_qt.cpp, or tray_none.cpp where there is none). Declared without toolkit types.

#include <optional>
#include <string>

#include "desktop/tray_events.hpp"
#include "desktop/tray_model.hpp"

namespace sorvendale {

// Runs the loop with an icon; `platforms`: the Qt platform plugins to try in order, "" for the
// backend's own choice. Nothing, at once, when the build has no GUI backend.
std::optional<int> run_gui_tray_loop(TrayModel &model, TrayEvents &events, const std::string &platforms);

}  // namespace sorvendale
