#pragma once
// The output of the system's `hostname` program.

#include <optional>
#include <string>

namespace sorvendale::platform {

// Runs `hostname` without arguments, with null input, and waits for it. Its standard output
// as bytes (whatever its exit status), or nothing when it could not be run or read.
std::optional<std::string> hostname_program_output();

}  // namespace sorvendale::platform
