// The dead-peer limits as the kernel reports them back on a loopback connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>

#include "platform/dead_peer.hpp"

namespace sorvendale::platform {
namespace {

using boost::asio::ip::tcp;
using namespace std::chrono_literals;

// Reads one integer option. The value starts at -1 so that a failed call cannot pass for an option
// that is off, which reads 0.
int option(tcp::socket &socket, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(socket.native_handle(), level, name, &value, &size), 0) << name;
    return value;
}

TEST(DeadPeerLimits, KernelHoldsTheGivenValues) {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // The four values of the second case all differ, so two options set the wrong way round would
    // show; among the defaults, two are both 30 s.
    const struct {
        const char *name;
        DeadPeerLimits limits;
    } cases[] = {
        {"defaults", {}},
        {"others", {7s, 11s, 3s, 5}},
    };
    const DeadPeerLimits defaults;
    EXPECT_EQ(defaults.unacknowledged, 30s);
    EXPECT_EQ(defaults.keepalive_idle, 30s);
    EXPECT_EQ(defaults.keepalive_interval, 10s);
    EXPECT_EQ(defaults.keepalive_probes, 3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tcp::socket socket(io);
        // The kernel completes the connection while it waits in the listen queue, so this returns
        // before accept is called. The accept at the end of the round takes it off the queue
        // again.
        socket.connect(acceptor.local_endpoint());
        // Keep-alive is off on a new socket, which proves that the call below is what turns it on.
        EXPECT_EQ(option(socket, SOL_SOCKET, SO_KEEPALIVE), 0);
        EXPECT_FALSE(set_dead_peer_limits(socket, c.limits));
        EXPECT_EQ(option(socket, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPIDLE), c.limits.keepalive_idle.count());
        EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPINTVL), c.limits.keepalive_interval.count());
        EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPCNT), c.limits.keepalive_probes);
        // This option is in milliseconds, while the keep-alive times above are in seconds: the
        // default of 30 s reads back as 30000.
        EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_USER_TIMEOUT),
                  std::chrono::milliseconds(c.limits.unacknowledged).count());
        tcp::socket accepted = acceptor.accept();
    }
}

}  // namespace
}  // namespace sorvendale::platform
