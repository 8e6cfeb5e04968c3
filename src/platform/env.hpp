#pragma once
// Environment variables, read as the operating system holds them or as checked text.

#include <optional>
#include <string>

namespace sorvendale::platform {

// The value as an operating-system string (no Unicode check); nothing when unset.
std::optional<std::string> env_os(const char *name);

// The value when it is set and valid Unicode; nothing otherwise.
std::optional<std::string> env_text(const char *name);

}  // namespace sorvendale::platform
