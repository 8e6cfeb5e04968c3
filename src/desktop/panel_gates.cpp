/*
 * Holds the small checks and encodings that the control page's request handling is built from.
 * None of them keeps state: each answers from its arguments and fixed constants, and the caller
 * decides the order and the reply. The cookie writer and the cookie reader share one name
 * constant, so a key written by the first is found again by the second.
 */
#include "desktop/panel_gates.hpp"

#include <openssl/crypto.h>

#include "desktop/app_context.hpp"
#include "util/text.hpp"

namespace sorvendale {

namespace {

// The unsigned loop variable matters: with a signed char, bytes from 0x80 up would be negative.
// Tab is the one control character let through.
bool visible_text(std::string_view value) {
    for (const unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

bool kept_in_form(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

bool ct_eq(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths have to be
    // ruled out first.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool host_allowed(std::string_view host) {
    // "localhost:47301" becomes "localhost"; the port itself is not compared.
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
    return host == "127.0.0.1" || host == "localhost";
}

bool origin_allowed(std::string_view origin) {
    // Browsers leave the Origin header off ordinary page loads, so an empty value has to pass.
    if (origin.empty()) return true;
    const std::string port = std::to_string(k_control_port);
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

std::optional<std::string> panel_cookie_value(const WebRequest &request) {
    const auto [first, last] = request.headers.equal_range("cookie");
    for (auto it = first; it != last; ++it) {
        const std::string_view value = it->value();
        if (!visible_text(value)) continue;
        std::size_t start = 0;
        for (;;) {
            // min turns "no further semicolon" into the end of the value, so the last piece is
            // handled like the others and the loop then stops.
            const std::size_t end = std::min(value.find(';', start), value.size());
            const std::string_view piece = trim(value.substr(start, end - start));
            if (const auto eq = piece.find('=');
                eq != std::string_view::npos && piece.substr(0, eq) == k_panel_cookie) {
                // Cut at the first "=", so the value may itself contain that character.
                std::string_view cookie = piece.substr(eq + 1);
                while (!cookie.empty() && cookie.front() == '"') cookie.remove_prefix(1);
                while (!cookie.empty() && cookie.back() == '"') cookie.remove_suffix(1);
                return std::string(cookie);
            }
            if (end == value.size()) break;
            start = end + 1;
        }
    }
    return std::nullopt;
}

std::string panel_cookie_text(std::string_view key) {
    std::string text(k_panel_cookie);
    text += '=';
    text += key;
    // With no Max-Age or Expires it is a session cookie, and HttpOnly hides it from page scripts.
    text += "; Path=/; HttpOnly; SameSite=Strict";
    return text;
}

std::string error_location(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string location = "/?error=";
    for (const unsigned char c : text) {
        if (kept_in_form(c)) {
            location += static_cast<char>(c);
        } else if (c == ' ') {
            location += '+';
        } else {
            location += '%';
            // High half first: "/" is 0x2F, giving digits 2 and F, so "%2F". The unsigned byte
            // keeps the index within 0 to 15.
            location += hex[c >> 4];
            location += hex[c & 0xf];
        }
    }
    return location;
}

}  // namespace sorvendale
