#pragma once
// App mode: the tray app with its control page and the bridge on a worker thread.

#include <string>
#include <vector>

#include "util/result.hpp"

namespace sorvendale {

// Runs until the tray's loop ends (Quit, Ctrl-C): one copy per user session, its log in
// bridge.log, its key in panel.key. `detached`: the console build released its own console;
// `windowed`: the build is SorvendaleBridge. Log lines stay off standard error once bridge.log
// is open in the windowed build, and in the console build only when detached.
Status run_app_mode(std::vector<std::string> args, bool detached, bool windowed);

}  // namespace sorvendale
