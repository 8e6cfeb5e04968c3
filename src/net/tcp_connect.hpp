#pragma once
// Opening a TCP connection under a time limit.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "util/result.hpp"
#include "util/runtime.hpp"

namespace sorvendale {

inline constexpr Duration k_tcp_connect_limit = std::chrono::seconds(20);

// Resolves `host` (an IP literal is used as it stands) and connects to its addresses in turn,
// all within `limit`. The stream has TCP_NODELAY set. Errors are I/O error texts.
asio::awaitable<Result<asio::ip::tcp::socket>> connect_tcp(std::string host, std::uint16_t port,
                                                           Duration limit = k_tcp_connect_limit);

}  // namespace sorvendale
