#pragma once
// A TCP listener on 127.0.0.1 that no other program can share.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace sorvendale::platform {

// Opens, binds and starts `acceptor` listening on 127.0.0.1:`port`. Where the system allows
// rebinding a port whose old connections linger, it does so, but never in a way that lets a
// second listener take the same port. Gives the first failing step's error.
boost::system::error_code listen_loopback(boost::asio::ip::tcp::acceptor &acceptor, unsigned short port);

}  // namespace sorvendale::platform
