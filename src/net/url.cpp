/*
 * Splits an address into scheme, host, port and path by hand, and builds the authority text back
 * from the result. parse_url_showing does the parsing and parse_url calls it with the address as
 * its own message text. Both directions take the default port from one function, so a port left
 * out in parsing is left out again in the authority.
 */
#include "net/url.hpp"

#include "util/text.hpp"

namespace sorvendale {
namespace {

std::uint16_t default_port(bool tls) { return tls ? 443 : 80; }

// An optional "+", then one or more ASCII digits, at most 65535.
bool parse_port(std::string_view text, std::uint16_t &port) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // The range check after every digit keeps the value at 655359 or less, so it can't
        // overflow however long the text is. "65536" fails on its last digit, while leading zeros
        // pass. `port` is written only on success.
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Plain range tests keep the result independent of the locale and leave UTF-8 bytes alone.
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

Result<ParsedUrl> parse_url_showing(std::string_view url, std::string_view shown) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return fail("server must be http(s), got " + debug_quote(shown));
    const std::string scheme = ascii_lower(url.substr(0, scheme_end));
    ParsedUrl out;
    if (scheme == "https" || scheme == "wss") {
        out.tls = true;
    } else if (scheme != "http" && scheme != "ws") {
        return fail("server must be http(s), got " + debug_quote(shown));
    }

    const std::string_view rest = url.substr(scheme_end + 3);
    const auto authority_end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authority_end);
    if (authority_end != std::string_view::npos) out.path = std::string(rest.substr(authority_end));

    std::string_view host_port = authority;
    // The last "@" ends the user information, so "u:p@ss@host:81" leaves "host:81".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        host_port = authority.substr(at + 1);

    std::string_view port_text;
    // Tells "host:" from "host": the first has an empty port and fails, the second gets the
    // default.
    bool has_port = false;
    if (!host_port.empty() && host_port.front() == '[') {
        const std::string_view inside = host_port.substr(1);
        const auto close = inside.find(']');
        if (close == std::string_view::npos) return fail("bad IPv6 address");
        out.host = std::string(inside.substr(0, close));
        const std::string_view after = inside.substr(close + 1);
        if (!after.empty() && after.front() == ':') {
            port_text = after.substr(1);
            has_port = true;
        }
    } else if (const auto colon = host_port.rfind(':'); colon != std::string_view::npos) {
        out.host = std::string(host_port.substr(0, colon));
        port_text = host_port.substr(colon + 1);
        has_port = true;
    } else {
        out.host = std::string(host_port);
    }

    if (out.host.empty()) return fail("no host in " + debug_quote(shown));
    out.port = default_port(out.tls);
    if (has_port && !parse_port(port_text, out.port)) return fail("bad port in " + debug_quote(shown));
    // An address without a path gets "/", and "?a=1" becomes "/?a=1".
    if (out.path.empty() || out.path.front() != '/') out.path.insert(0, "/");
    return out;
}

Result<ParsedUrl> parse_url(std::string_view url) { return parse_url_showing(url, url); }

std::string url_authority(const ParsedUrl &url) {
    // A colon in the host can only mean an IPv6 literal here, so "::1" on port 8080 becomes
    // "[::1]:8080".
    std::string out = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port != default_port(url.tls)) out += ":" + std::to_string(url.port);
    return out;
}

}  // namespace sorvendale
