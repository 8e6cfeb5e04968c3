#pragma once
// The toolkit side of the tray loop, one per system: Qt on Linux and macOS, the notification
// area's own interface on Windows (declared without toolkit types).

#include <functional>
#include <optional>
#include <string>

#include "desktop/tray_events.hpp"
#include "desktop/tray_model.hpp"

namespace sorvendale {

// `platforms`: the Qt platform plugins to try in order, "" for Qt's own choice (unused where Qt
// is not the toolkit). `session_end`, where the system tells that the user signs out or shuts
// down: called on the main thread once the tray has quit, to finish the app's teardown before
// the process may be ended. None when the toolkit cannot start at all.
std::optional<int> run_gui_tray_loop(TrayModel &model, TrayEvents &events, const std::string &platforms,
                                     const std::function<void()> &session_end);

}  // namespace sorvendale
