#pragma once
// An operating-system error as a message reads it: the system's text and " (os error N)".

#include <string>

namespace sorvendale {

// `code` is an errno value, or on Windows a GetLastError() value.
std::string os_error_message(int code);

}  // namespace sorvendale
