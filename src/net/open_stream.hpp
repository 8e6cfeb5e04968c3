#pragma once
// Opening a NetStream to an address: direct or through the environment's proxy, then TLS.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "net/net_stream.hpp"
#include "net/tcp_connect.hpp"
#include "net/tls_config.hpp"
#include "net/url.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace sorvendale {

inline constexpr Duration k_tls_handshake_limit = std::chrono::seconds(20);

struct ConnectOptions {
    std::shared_ptr<const TlsClientConfig> tls;  // nothing: tls_client_config()
    Duration tcp_connect_limit = k_tcp_connect_limit;
    Duration tls_handshake_limit = k_tls_handshake_limit;
};

// A connected stream to `target`; no overall time limit. Reads the proxy variables anew.
asio::awaitable<Result<NetStream>> open_stream(ParsedUrl target, ConnectOptions options = {});

}  // namespace sorvendale
