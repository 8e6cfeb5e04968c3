#pragma once
// The tray's event loop on the main thread: the icon, its menu and the user events.

#include <functional>

#include "desktop/tray_events.hpp"
#include "desktop/tray_model.hpp"

namespace sorvendale {

// Runs on the process's main thread until a Quit event arrives; gives the loop's exit code (0).
// Builds the menu (with "Show log" only when the model has a log path), then the icon and the
// first redraw. Without any display, or in a build without a GUI backend, no GUI is built: "app: no tray
// icon" is logged and a plain loop serves the same events. `events` is closed when the loop ends.
// `session_end` finishes the app's teardown when the system ends the session under the loop (see
// run_gui_tray_loop).
int run_tray_loop(TrayModel &model, TrayEvents &events, const std::function<void()> &session_end = {});

}  // namespace sorvendale
