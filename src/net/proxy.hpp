#pragma once
// Choosing between a direct connection and an HTTP proxy, and the CONNECT tunnel.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"
#include "util/result.hpp"

namespace sorvendale {

// The first of the two variables that is set, valid Unicode and not empty.
std::optional<std::string> env_first(const std::array<const char *, 2> &names);

// Whether the bypass list (NO_PROXY form) covers the lower-case host `h`.
bool no_proxy_match(std::string_view h, std::string_view list);

// The proxy value from the environment that a connection to `target` goes through; nothing
// for a direct connection. Reads the environment on every call.
std::optional<std::string> proxy_for(const ParsedUrl &target);

// The proxy's own address from its environment value ("http://" is assumed without a scheme).
// Messages quote the address without its user information.
Result<ParsedUrl> proxy_address(std::string_view value);

// The Proxy-Authorization value ("Basic ...") for the user information in the proxy value;
// nothing when it holds none.
std::optional<std::string> proxy_authorization(std::string_view value);

// Asks the proxy on `stream` for a tunnel to `target` and gives the stream back once it
// stands. The reply head is read one byte at a time so that nothing after it is taken from the
// stream. No time limit of its own.
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> proxy_tunnel(boost::asio::ip::tcp::socket stream,
                                                                          ParsedUrl target,
                                                                          std::string proxy_value);

}  // namespace sorvendale
