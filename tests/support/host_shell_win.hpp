#pragma once
// Shell words for the scripts that the Windows test fixtures run on the build machine.

#include <string>

namespace sorvendale::testing {

// `text` as one word of a POSIX shell command line.
std::string shell_quote(const std::string &text);

}  // namespace sorvendale::testing
