#pragma once
// Operating-system errors as they read inside a message: "<system text> (os error N)".

#include <string>
#include <system_error>

namespace sorvendale::platform {

std::string os_error_text(const std::error_code &error);

// `code` is an errno value on POSIX and a GetLastError() value on Windows.
inline std::string os_error_text(int code) { return os_error_text(std::error_code(code, std::system_category())); }

// The calling thread's last error (errno, or GetLastError on Windows).
std::error_code last_os_error();

}  // namespace sorvendale::platform
