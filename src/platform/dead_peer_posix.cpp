/*
 * Turns on keep-alive and sets its timings and the limit for unacknowledged data, using whichever
 * option names the system headers define. Every option goes through one helper that records a
 * failure without stopping the rest.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/dead_peer.hpp"

namespace sorvendale::platform {
namespace {

void set(int fd, int level, int name, int value, boost::system::error_code &first) {
    // Only the first failure is stored; a later one leaves it untouched.
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0 && !first) {
        first.assign(errno, boost::system::system_category());
    }
}

}  // namespace

boost::system::error_code set_dead_peer_limits(boost::asio::ip::tcp::socket &socket,
                                               const DeadPeerLimits &limits) {
    // Stays in its default state, which means success, unless an option fails.
    boost::system::error_code first;
    // The descriptor is only borrowed; the socket still owns and closes it.
    const int fd = socket.native_handle();
    set(fd, SOL_SOCKET, SO_KEEPALIVE, 1, first);
#if defined(TCP_KEEPIDLE)
    set(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(limits.keepalive_idle.count()), first);
#elif defined(TCP_KEEPALIVE)
    set(fd, IPPROTO_TCP, TCP_KEEPALIVE, static_cast<int>(limits.keepalive_idle.count()), first);
#endif
    set(fd, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(limits.keepalive_interval.count()), first);
    set(fd, IPPROTO_TCP, TCP_KEEPCNT, limits.keepalive_probes, first);
#if defined(TCP_USER_TIMEOUT)
    // In milliseconds; it also bounds the keep-alive probes.
    set(fd, IPPROTO_TCP, TCP_USER_TIMEOUT,
        static_cast<int>(std::chrono::milliseconds(limits.unacknowledged).count()), first);
#elif defined(TCP_RXT_CONNDROPTIME)
    set(fd, IPPROTO_TCP, TCP_RXT_CONNDROPTIME, static_cast<int>(limits.unacknowledged.count()), first);
#endif
    return first;
}

}  // namespace sorvendale::platform
