/*
 * Sorts a host text into IPv4, IPv6 or DNS name by its characters alone, without a lookup.
 * parse_ip_literal and is_loopback_host build on parse_ipv4_strict, and server_name tries
 * is_dns_name before parse_ip_literal. That order is not ambiguous: an IPv4 text ends in a label
 * of digits only and an IPv6 text holds a colon, and is_dns_name refuses both.
 */
#include "net/host_names.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

namespace sorvendale {
namespace {

// Plain range tests keep the locale out of it, and a negative char is simply no match.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<boost::asio::ip::address_v4> parse_ipv4_strict(std::string_view text) {
    boost::asio::ip::address_v4::bytes_type bytes{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto dot = text.find('.');
        // Parts 0 to 2 need a dot after them and part 3 must have none: 1.2.3 fails at i = 2,
        // 1.2.3.4.5 at i = 3.
        if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
        const std::string_view part = text.substr(0, dot);
        // Three digits at most keep value within 999, so it cannot overflow before the range test.
        // A lone 0 passes, 01 does not.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            if (!is_digit(c)) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return std::nullopt;
        bytes[i] = static_cast<unsigned char>(value);
        if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
    }
    return boost::asio::ip::address_v4(bytes);
}

}  // namespace

std::optional<boost::asio::ip::address> parse_ip_literal(std::string_view text) {
    if (auto v4 = parse_ipv4_strict(text)) return boost::asio::ip::address(*v4);
    // Only IPv6 is left, which needs a colon. The zone is refused here because make_address_v6
    // would accept one, as in fe80::1%eth0.
    if (text.find(':') == std::string_view::npos || text.find('%') != std::string_view::npos)
        return std::nullopt;
    boost::system::error_code ec;
    const auto v6 = boost::asio::ip::make_address_v6(std::string(text), ec);
    if (ec) return std::nullopt;
    return boost::asio::ip::address(v6);
}

bool is_dns_name(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    // The 253 limit has been applied with the final dot still on. The second test for empty
    // catches the text ".".
    if (text.back() == '.') text.remove_suffix(1);
    if (text.empty()) return false;
    bool last_all_digits = false;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view label = text.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        // Set anew for each label, so only the last one decides: 1.example passes, example.1 does
        // not.
        last_all_digits = true;
        for (char c : label) {
            if (!is_letter(c) && !is_digit(c) && c != '_' && c != '-') return false;
            if (!is_digit(c)) last_all_digits = false;
        }
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return !last_all_digits;
}

bool is_loopback_host(std::string_view h) {
    if (h == "localhost") return true;
    if (const auto v4 = parse_ipv4_strict(h)) return v4->to_bytes()[0] == 127;
    const auto ip = parse_ip_literal(h);
    // Compares the parsed address, not the text, so 0:0:0:0:0:0:0:1 counts as ::1.
    return ip && ip->is_v6() && ip->to_v6() == boost::asio::ip::address_v6::loopback();
}

std::optional<ServerName> server_name(std::string_view host) {
    if (is_dns_name(host)) {
        std::string_view dns = host;
        // back() is valid here, as is_dns_name refuses an empty text.
        if (dns.back() == '.') dns.remove_suffix(1);
        return ServerName{std::string(dns), {}};
    }
    if (const auto ip = parse_ip_literal(host)) return ServerName{{}, ip->to_string()};
    return std::nullopt;
}

}  // namespace sorvendale
