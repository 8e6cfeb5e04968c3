#pragma once
// The address option of a listener that no other program may share (platform files only).

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace sorvendale::platform {

// On an open, unbound acceptor.
void set_listener_address_option(boost::asio::ip::tcp::acceptor &acceptor, boost::system::error_code &ec);

}  // namespace sorvendale::platform
