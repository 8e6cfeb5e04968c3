#pragma once
// The two listeners: the device side (pairing and the WebSocket route, plain or TLS) and the
// plain admin side on loopback.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "registry.hpp"

namespace devserver {

// `tls` null serves plain HTTP.
boost::asio::awaitable<void> serve_devices(boost::asio::ip::tcp::acceptor acceptor, Registry &registry,
                                           boost::asio::ssl::context *tls);

boost::asio::awaitable<void> serve_admin(boost::asio::ip::tcp::acceptor acceptor, Registry &registry);

}  // namespace devserver
