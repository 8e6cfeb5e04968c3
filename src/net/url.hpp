#pragma once
// Server, WebSocket and proxy addresses: parsing and the Host-header authority.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace sorvendale {

struct ParsedUrl {
    std::string host;  // as written; an IPv6 literal without its brackets
    std::string path;  // starts with "/", query included, not decoded
    std::uint16_t port = 0;
    bool tls = false;  // https and wss
};

// http, https, ws and wss addresses. User information is dropped; the port defaults to 80/443.
Result<ParsedUrl> parse_url(std::string_view url);

// As parse_url, but the messages quote `shown` in place of `url` (used to keep a proxy's
// credentials out of its messages).
Result<ParsedUrl> parse_url_showing(std::string_view url, std::string_view shown);

// The host (bracketed when it holds ":") and, when not the scheme's default, ":port".
std::string url_authority(const ParsedUrl &url);

// ASCII letters lowered, everything else kept.
std::string ascii_lower(std::string_view text);

}  // namespace sorvendale
