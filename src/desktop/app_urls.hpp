#pragma once
// Addresses on the server that the desktop app links to.

#include <string>
#include <string_view>

namespace sorvendale {

// The server URL with every trailing "/" removed.
std::string_view without_trailing_slashes(std::string_view server);

// "{server}/app{path}", the server without its trailing slashes.
std::string dashboard_url(std::string_view server, std::string_view path);

}  // namespace sorvendale
