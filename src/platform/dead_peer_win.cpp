#include <winsock2.h>
// These need what winsock2.h declares.
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <chrono>

#include "platform/dead_peer.hpp"

// Values of the Windows SDK that the mingw-w64 headers lack.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif

namespace sorvendale::platform {

boost::system::error_code set_dead_peer_limits(boost::asio::ip::tcp::socket &socket,
                                               const DeadPeerLimits &limits) {
    boost::system::error_code first;
    const SOCKET s = socket.native_handle();
    // Seconds of retransmission before the connection fails.
    const DWORD max_rt = static_cast<DWORD>(limits.unacknowledged.count());
    if (::setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char *>(&max_rt), sizeof max_rt) !=
        0) {
        first.assign(::WSAGetLastError(), boost::system::system_category());
    }
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(limits.keepalive_idle).count());
    values.keepaliveinterval =
        static_cast<ULONG>(std::chrono::milliseconds(limits.keepalive_interval).count());
    DWORD returned = 0;
    if (::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) !=
            0 &&
        !first) {
        first.assign(::WSAGetLastError(), boost::system::system_category());
    }
    // The probe count is settable from Windows 10 1703 on; before, the system's own ten apply.
    const DWORD probes = static_cast<DWORD>(limits.keepalive_probes);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char *>(&probes), sizeof probes);
    return first;
}

}  // namespace sorvendale::platform
