// The dead-peer limits on a Windows loopback connection.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <boost/asio/io_context.hpp>

#include "platform/dead_peer.hpp"

#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace sorvendale::platform {
namespace {

using boost::asio::ip::tcp;

DWORD option(tcp::socket &socket, int level, int name) {
    DWORD value = 0;
    int size = sizeof value;
    EXPECT_EQ(::getsockopt(socket.native_handle(), level, name, reinterpret_cast<char *>(&value), &size), 0)
        << name << ": " << ::WSAGetLastError();
    return value;
}

TEST(DeadPeerLimits, SetOnAConnectedSocket) {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket socket(io);
    socket.connect(acceptor.local_endpoint());
    EXPECT_EQ(option(socket, SOL_SOCKET, SO_KEEPALIVE), 0u);
    const auto ec = set_dead_peer_limits(socket);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(option(socket, SOL_SOCKET, SO_KEEPALIVE), 1u);
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_MAXRT), 30u);
    tcp::socket accepted = acceptor.accept();
}

TEST(DeadPeerLimits, ClosedSocketGivesTheError) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    EXPECT_TRUE(set_dead_peer_limits(socket));
}

}  // namespace
}  // namespace sorvendale::platform
