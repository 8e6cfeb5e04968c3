#include "platform/listen.hpp"

namespace sorvendale::platform {

// On POSIX systems SO_REUSEADDR only passes over lingering connections; a port that another
// socket listens on stays refused.
void allow_quick_rebind(boost::asio::ip::tcp::acceptor &acceptor, boost::system::error_code &ec) {
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

}  // namespace sorvendale::platform
