#include "platform/listen.hpp"

namespace sorvendale::platform {

// Windows binds over lingering connections by default, and its SO_REUSEADDR would let a second
// listener share the port, so nothing is set.
void allow_quick_rebind(boost::asio::ip::tcp::acceptor &, boost::system::error_code &ec) { ec.clear(); }

}  // namespace sorvendale::platform
