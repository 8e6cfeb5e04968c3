#pragma once
// The control page's CSRF token.

#include <string>
#include <string_view>

namespace sorvendale {

// HMAC-SHA256 keyed with the panel key over a fixed label: the first 32 lower-case hex digits.
// The same for every page and request of one key.
std::string csrf_token(std::string_view panel_key);

}  // namespace sorvendale
