#pragma once
// App mode: the tray app with its control page and the bridge on a worker thread.

#include <string>
#include <vector>

#include "util/result.hpp"

namespace sorvendale {

Status run_app_mode(std::vector<std::string> args, bool detached);

}  // namespace sorvendale
