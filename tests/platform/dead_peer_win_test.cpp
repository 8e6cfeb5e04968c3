// The dead-peer limits on a Windows loopback connection.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <boost/asio/io_context.hpp>
#include <optional>

#include "platform/dead_peer.hpp"

#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace sorvendale::platform {
namespace {

using boost::asio::ip::tcp;

// The option's value, or nothing when the system does not know the option.
std::optional<DWORD> option(tcp::socket &socket, int level, int name) {
    DWORD value = 0;
    int size = sizeof value;
    if (::getsockopt(socket.native_handle(), level, name, reinterpret_cast<char *>(&value), &size) == 0) {
        return value;
    }
    EXPECT_EQ(::WSAGetLastError(), WSAENOPROTOOPT) << name;
    return std::nullopt;
}

TEST(DeadPeerLimits, SetOnAConnectedSocket) {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket socket(io);
    socket.connect(acceptor.local_endpoint());
    EXPECT_EQ(option(socket, SOL_SOCKET, SO_KEEPALIVE), DWORD{0});
    const auto ec = set_dead_peer_limits(socket);
    // Keep-alive is on whatever else the system lacks.
    EXPECT_EQ(option(socket, SOL_SOCKET, SO_KEEPALIVE), DWORD{1});
    // Windows has TCP_MAXRT; Wine does not know it, and the failure is the one reported.
    if (const auto max_rt = option(socket, IPPROTO_TCP, TCP_MAXRT)) {
        EXPECT_EQ(*max_rt, 30u);
        EXPECT_FALSE(ec) << ec.message();
    } else {
        EXPECT_EQ(ec.value(), WSAENOPROTOOPT) << ec.message();
    }
    tcp::socket accepted = acceptor.accept();
}

}  // namespace
}  // namespace sorvendale::platform
