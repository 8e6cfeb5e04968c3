#pragma once
// The command line as a list of UTF-8 texts.

#include <string>
#include <vector>

#include "util/result.hpp"

namespace sorvendale::platform {

// Element 0 is the program as started, then the arguments. An argument that is not valid
// Unicode is refused with an error text that names its position.
Result<std::vector<std::string>> command_line_args(int argc, char **argv);

}  // namespace sorvendale::platform
