#include <winsock2.h>

#include <boost/asio/detail/socket_option.hpp>

#include "platform/listener_address_option.hpp"

namespace sorvendale::platform {

void set_listener_address_option(boost::asio::ip::tcp::acceptor &acceptor, boost::system::error_code &ec) {
    // SO_REUSEADDR would let another program bind the same port here; claim it exclusively.
    using exclusive_address = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(exclusive_address(true), ec);
}

}  // namespace sorvendale::platform
