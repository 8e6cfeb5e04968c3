/*
 * Takes the acceptor through open, exclusive claim, bind and listen. Each step runs only while
 * `ec` is clear, so the first error is the one returned.
 */
#include <winsock2.h>

#include <boost/asio/detail/socket_option.hpp>

#include "platform/loopback_listener.hpp"

namespace sorvendale::platform {

using boost::asio::ip::tcp;

boost::system::error_code listen_loopback(tcp::acceptor &acceptor, unsigned short port) {
    const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // SO_REUSEADDR would let another program bind the same port here; claim it exclusively.
    using exclusive_address = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    // The claim counts at bind time, so it must be set before it.
    if (!ec) acceptor.set_option(exclusive_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(tcp::acceptor::max_listen_connections, ec);
    if (ec) {
        // A failed listener is left closed, and the result of closing must not replace the error
        // in `ec`.
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

}  // namespace sorvendale::platform
