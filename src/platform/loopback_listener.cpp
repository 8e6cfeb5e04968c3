/*
 * Takes the acceptor through open, address option, bind and listen; the first error skips the
 * remaining steps and closes it.
 */
#include "platform/loopback_listener.hpp"

#include "platform/listener_address_option.hpp"

namespace sorvendale::platform {

using boost::asio::ip::tcp;

boost::system::error_code listen_loopback(tcp::acceptor &acceptor, unsigned short port) {
    const tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Has to come after open, which creates the socket, and before bind, which the option affects.
    if (!ec) set_listener_address_option(acceptor, ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(tcp::acceptor::max_listen_connections, ec);
    if (ec) {
        // Kept apart so that closing cannot overwrite the error to return.
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

}  // namespace sorvendale::platform
