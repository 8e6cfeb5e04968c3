#pragma once
// An operating-system error as users read it: the system's message and " (os error N)".

#include <string>

namespace sorvendale {

// `code` is an errno value on POSIX and a GetLastError() value on Windows.
std::string os_error_text(int code);

}  // namespace sorvendale
