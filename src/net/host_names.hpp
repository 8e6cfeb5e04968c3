#pragma once
// Host texts: IP literals, DNS names, loopback forms and the TLS server name.

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sorvendale {

// Strict IPv4 (four decimal numbers 0..255, no leading zeros) or IPv6 text without brackets
// or zone.
std::optional<boost::asio::ip::address> parse_ip_literal(std::string_view text);

// Labels of letters, digits, "_" and inner "-", at most 63 bytes each and 253 in all; the
// last label is not all digits; one final "." is allowed.
bool is_dns_name(std::string_view text);

// localhost, 127.x.y.z or ::1 in any form; `h` in lower case.
bool is_loopback_host(std::string_view h);

// What a TLS session verifies the certificate against.
struct ServerName {
    std::string dns;  // without a final "."; also sent as SNI. Empty for an IP address
    std::string ip;
};

// A DNS name when `host` is one, else its IP address; nothing when it is neither.
std::optional<ServerName> server_name(std::string_view host);

}  // namespace sorvendale
