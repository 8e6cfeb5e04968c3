#pragma once
// The name of the operating system this program is built for.

#include <string_view>

namespace sorvendale {

// "linux", "windows" or "macos".
std::string_view build_os();

}  // namespace sorvendale
