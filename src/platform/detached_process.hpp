#pragma once
// Starting a program that outlives this one, without a console window (Windows).

#include <string>
#include <vector>

#include "util/result.hpp"

namespace sorvendale {

// The Windows command line of a program and its arguments, as the C runtime splits it again:
// the program in double quotes, each argument quoted when it holds a blank or a double quote,
// with backslashes doubled before a double quote.
std::string windows_command_line(const std::string &program, const std::vector<std::string> &args);

// Starts `program` with CREATE_NO_WINDOW | DETACHED_PROCESS and this program's standard
// handles; it is not waited for. The system's error text when it cannot be started.
// Windows only.
Status start_detached(const std::string &program, const std::vector<std::string> &args);

}  // namespace sorvendale
