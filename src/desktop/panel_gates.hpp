#pragma once
// The control page's checks before any work: host, origin, key and CSRF token, and the
// form-encoded error address of a failed form action.

#include <optional>
#include <string>
#include <string_view>

#include "web/message.hpp"

namespace sorvendale {

// Byte equality in time that depends only on the lengths: false at once when they differ.
bool ct_eq(std::string_view a, std::string_view b);

// The Host value without what follows its last ":" is exactly "127.0.0.1" or "localhost".
bool host_allowed(std::string_view host);

// Empty, or exactly "http://127.0.0.1:47301" or "http://localhost:47301".
bool origin_allowed(std::string_view origin);

inline constexpr std::string_view k_panel_cookie = "qlx_panel";

// The value of the first "qlx_panel" piece over every cookie header in order (values that are
// not visible text skipped), double quotes at both ends removed; nothing when none is named so.
std::optional<std::string> panel_cookie_value(const WebRequest &request);

// "qlx_panel={key}; Path=/; HttpOnly; SameSite=Strict"
std::string panel_cookie_text(std::string_view key);

// "/?error=" and the text form-encoded: letters, digits and "-._~" kept, a space as "+",
// every other byte as "%" and two upper-case hex digits.
std::string error_location(std::string_view text);

}  // namespace sorvendale
