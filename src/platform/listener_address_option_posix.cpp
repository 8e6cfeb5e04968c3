#include "platform/listener_address_option.hpp"

namespace sorvendale::platform {

void set_listener_address_option(boost::asio::ip::tcp::acceptor &acceptor, boost::system::error_code &ec) {
    // SO_REUSEADDR here only skips connections in TIME_WAIT; a live listener still refuses.
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

}  // namespace sorvendale::platform
