/*
 * Checks that set_dead_peer_limits returns an error for a socket that was never opened, rather
 * than reporting success.
 */
#include "platform/dead_peer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace sorvendale::platform {
namespace {

using boost::asio::ip::tcp;

TEST(DeadPeerLimits, ClosedSocketGivesTheError) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    EXPECT_TRUE(set_dead_peer_limits(socket));
}

}  // namespace
}  // namespace sorvendale::platform
