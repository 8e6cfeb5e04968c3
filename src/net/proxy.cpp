/*
 * Decides from environment variables whether a connection goes through an HTTP proxy, and sets up
 * the CONNECT tunnel when it does. The value proxy_for picks is used twice: proxy_address turns it
 * into the address to dial, and proxy_tunnel needs the same raw value again, because a ParsedUrl
 * no longer holds the user information that proxy_authorization encodes. proxy_tunnel expects a
 * socket already connected to the proxy and returns it positioned right after the reply head. No
 * state is kept between calls.
 */
#include "net/proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/host_names.hpp"
#include "net/io_error.hpp"
#include "platform/env_text.hpp"
#include "protocol/base64.hpp"
#include "util/text.hpp"
#include "web/form.hpp"

namespace sorvendale {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::size_t k_max_reply_head = 8192;

// The status line: the first line of the head without its line ending.
std::string status_line(const std::string &head) {
    std::string text = utf8_lossy(head);
    const auto nl = text.find('\n');
    if (nl != std::string::npos) text.resize(nl);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// The second piece of the line split at runs of Unicode white space.
std::string second_word(const std::string &line) {
    // Runs of white space yield no empty words, so "HTTP/1.1  200 OK" still gives "200". A line
    // with fewer than two words gives an empty string, which the caller treats as a refusal.
    std::vector<std::string> words;
    std::string current;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t start = pos;
        const auto cp = next_code_point(line, pos);
        if (cp && is_white_space(*cp)) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is gathered.
            current.clear();
        } else {
            current.append(line, start, pos - start);
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words.size() >= 2 ? words[1] : std::string();
}

// Removes the text from `start` through the last "@" before the first of `ends`, if any.
void erase_user_info(std::string &text, std::size_t start, std::string_view ends) {
    const auto end = text.find_first_of(ends, start);
    // `at` counts from `start`, not from the beginning of the text, so `at + 1` below is the
    // number of characters to erase, "@" included.
    const auto at = text.substr(start, end == std::string::npos ? std::string::npos : end - start).rfind('@');
    if (at != std::string::npos) text.erase(start, at + 1);
}

}  // namespace

std::optional<std::string> env_first(const std::array<const char *, 2> &names) {
    for (const char *name : names) {
        auto value = env_text(name);
        if (value && !value->empty()) return value;
    }
    return std::nullopt;
}

bool no_proxy_match(std::string_view h, std::string_view list) {
    while (true) {
        const auto comma = list.find(',');
        std::string piece = ascii_lower(trim(list.substr(0, comma)));
        // Drops a port: "example.com:8080" becomes "example.com" and covers the host on every
        // port. Without a colon, find gives npos and the minimum keeps the whole piece.
        piece.resize(std::min(piece.size(), piece.find(':')));
        if (piece == "*") return true;
        std::string_view n = piece;
        while (!n.empty() && n.front() == '*') n.remove_prefix(1);
        if (!n.empty()) {
            while (!n.empty() && n.front() == '.') n.remove_prefix(1);
            if (h == n) return true;
            // The dot check keeps matches on label boundaries: "example.com" covers
            // "api.example.com", where h[3] is the dot, but not "badexample.com". The size check
            // keeps the subtractions from wrapping.
            if (h.size() > n.size() && h.substr(h.size() - n.size()) == n &&
                h[h.size() - n.size() - 1] == '.') {
                return true;
            }
        }
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

std::optional<std::string> proxy_for(const ParsedUrl &target) {
    const std::string h = ascii_lower(target.host);
    // Loopback targets go direct before any proxy variable is read.
    if (is_loopback_host(h)) return std::nullopt;
    if (const auto list = env_first({"NO_PROXY", "no_proxy"}); list && no_proxy_match(h, *list))
        return std::nullopt;
    return target.tls ? env_first({"HTTPS_PROXY", "https_proxy"}) : env_first({"HTTP_PROXY", "http_proxy"});
}

Result<ParsedUrl> proxy_address(std::string_view value) {
    const std::string address =
        value.find("://") != std::string_view::npos ? std::string(value) : "http://" + std::string(value);
    std::string shown = address;
    erase_user_info(shown, shown.find("://") + 3, "/?");
    // Also what proxy_authorization takes for credentials (after the last "://", up to a "/"),
    // which a "?" or a second "://" in the value can leave in place otherwise.
    erase_user_info(shown, shown.rfind("://") + 3, "/");
    return parse_url_showing(address, shown);
}

std::optional<std::string> proxy_authorization(std::string_view value) {
    std::string_view rest = value;
    if (const auto scheme = rest.rfind("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    const auto at = rest.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    // Percent-decoding comes after the split at the last "@", so a password written "p%40ss" is
    // sent as "p@ss".
    return "Basic " + base64_encode(percent_decode(rest.substr(0, at)));
}

// The socket is owned by this coroutine, so every failure path closes it.
asio::awaitable<Result<tcp::socket>> proxy_tunnel(tcp::socket stream, ParsedUrl target,
                                                  std::string proxy_value) {
    const std::string target_text =
        (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) + ":" +
        std::to_string(target.port);
    std::string request = "CONNECT " + target_text + " HTTP/1.1\r\nHost: " + target_text + "\r\n";
    if (const auto credentials = proxy_authorization(proxy_value)) {
        request += "Proxy-Authorization: " + *credentials + "\r\n";
    }
    request += "\r\n";
    const auto [write_error, written] =
        co_await asio::async_write(stream, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
    if (write_error) co_return fail("proxy: " + io_error_text(write_error));

    std::string head;
    // The size test comes first because `head.size() - 4` would wrap on a shorter head and make
    // compare throw.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        if (head.size() > k_max_reply_head) co_return fail("proxy closed the connection");
        char byte = 0;
        const auto [read_error, n] =
            co_await stream.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
        if (read_error == asio::error::eof) co_return fail("proxy closed the connection");
        if (read_error) co_return fail("proxy: " + io_error_text(read_error));
        head.append(&byte, n);
    }
    const std::string line = status_line(head);
    // Only the exact word "200" counts as success; another 2xx status is refused too, with the
    // proxy's status line in the message.
    if (second_word(line) != "200") co_return fail("proxy refused the connection: " + line);
    co_return std::move(stream);
}

}  // namespace sorvendale
