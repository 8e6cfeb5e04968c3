/*
 * Checks who owns the listener on a TCP port: first by reading prepared tables in the format of
 * /proc/net/tcp, then with a real socket of this process. The table tests need no sockets, so they
 * can show several users and damaged rows.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/port_owner.hpp"
#include "platform/proc_net_tcp_posix.hpp"

using namespace sorvendale::platform;

namespace {

TEST(ListenerUids, ReadsTheListeningSocketsOfThePort) {
    // Ports are in hex: B8C5 is 0xB8 * 256 + 0xC5 = 184 * 256 + 197 = 47301, and B8C4 is 47300.
    // State 0A is a listening socket and 01 an established one, so row 1 with uid 1001 does not
    // count although its port matches.
    const std::string v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:B8C5 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
        "   1: 0100007F:B8C5 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1001        0 2 1 0\n"
        "   2: 00000000:B8C5 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 3 1 0\n"
        "   3: 0100007F:B8C4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 4 1 0\n"
        "   4: garbage\n";
    // Every matching listener is given, in table order; uid 0 is an ordinary result, and the
    // garbage row is skipped without spoiling the others.
    EXPECT_EQ(listener_uids(v4, 47301), (std::vector<unsigned long>{1000, 0}));
    EXPECT_EQ(listener_uids(v4, 47300), (std::vector<unsigned long>{1002}));
    EXPECT_TRUE(listener_uids(v4, 80).empty());
    // In the IPv6 table the addresses have 32 hex digits instead of 8, with the port still after
    // the colon.
    const std::string v6 =
        "  sl  local_address                         remote_address                        st tx_queue "
        "rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:B8C5 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 "
        "00:00000000 00000000   33        0 5 1 0\n";
    EXPECT_EQ(listener_uids(v6, 47301), (std::vector<unsigned long>{33}));
    EXPECT_TRUE(listener_uids("", 47301).empty());
}

TEST(PortOwner, OwnListenerIsTheCurrentUsers) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    EXPECT_EQ(port_listener_is_current_user(listener.local_endpoint().port()), true);
    // Kept before closing, since a closed acceptor has no local endpoint to ask.
    const auto port = listener.local_endpoint().port();
    listener.close();
    EXPECT_EQ(port_listener_is_current_user(port), std::nullopt) << "nobody listens";
}

}  // namespace
