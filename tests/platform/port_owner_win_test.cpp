/*
 * Checks that a listener opened by this process is never reported as another user's, and that a
 * closed port has no owner.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/port_owner.hpp"

using namespace sorvendale::platform;

namespace {

TEST(PortOwnerWin, OwnListenerIsTheCurrentUsers) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // Read while the listener is open; after close the endpoint can no longer be queried.
    const auto port = listener.local_endpoint().port();
    // True on Windows; Wine does not tell the owner.
    EXPECT_NE(port_listener_is_current_user(port), std::optional<bool>(false));
    listener.close();
    EXPECT_EQ(port_listener_is_current_user(port), std::nullopt) << "nobody listens";
}

}  // namespace
