#pragma once
// Where the running program's file lies.

#include <optional>
#include <string>

#include "util/result.hpp"

namespace sorvendale::platform {

// The running program's file as the system names it, or the system's error text.
Result<std::string> running_program_file();

// `path` with every link resolved, absolute (on Windows the final DOS path with its "\\?\"
// prefix); nothing when the system cannot tell. Text that is not valid Unicode reads as U+FFFD
// on Windows; elsewhere a path is its bytes.
std::optional<std::string> final_path_of(const std::string &path);

// The file name of a program of this system: "SorvendaleBridge.exe" on Windows for
// "SorvendaleBridge", the name itself elsewhere.
std::string program_file_name(const std::string &stem);

}  // namespace sorvendale::platform
