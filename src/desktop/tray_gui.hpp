#pragma once
// The GUI side of the tray loop: the icon and its menu, drawn by the one backend that the build
// links (tray_qt.cpp, tray_shell.cpp on Windows, or tray_none.cpp where there is none).
// Declared without toolkit types.

#include <functional>
#include <optional>
#include <string>

#include "desktop/tray_events.hpp"
#include "desktop/tray_model.hpp"

namespace sorvendale {

// Runs the loop with an icon; `platforms`: the Qt platform plugins to try in order, "" for the
// backend's own choice. `session_end`, where the system tells that the user signs out or shuts
// down: called on the main thread once the tray has quit, to finish the app's teardown before
// the process may be ended. Nothing, at once, when the backend cannot start or there is none.
std::optional<int> run_gui_tray_loop(TrayModel &model, TrayEvents &events, const std::string &platforms,
                                     const std::function<void()> &session_end);

}  // namespace sorvendale
