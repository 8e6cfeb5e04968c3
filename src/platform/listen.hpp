#pragma once
// Socket options for the loopback listeners of this program.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace sorvendale::platform {

// Lets a new listener take a port whose earlier connections still linger in TIME_WAIT, without
// letting it share a port that another listener holds. To be called before bind.
void allow_quick_rebind(boost::asio::ip::tcp::acceptor &acceptor, boost::system::error_code &ec);

}  // namespace sorvendale::platform
