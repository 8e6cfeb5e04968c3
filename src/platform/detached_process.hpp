#pragma once
// Starting a program that outlives this one, without a console window (Windows).

#include <string>
#include <vector>

#include "util/result.hpp"

namespace sorvendale::platform {

// Starts `program` with CREATE_NO_WINDOW | DETACHED_PROCESS and this program's standard
// handles; it is not waited for. The system's error text when it cannot be started.
// Windows only.
Status start_detached(const std::string &program, const std::vector<std::string> &args);

}  // namespace sorvendale::platform
