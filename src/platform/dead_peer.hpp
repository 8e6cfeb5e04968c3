#pragma once
// Socket options that make the kernel end a TCP connection whose peer vanished without FIN or
// RST (a sleeping machine, a changed network, a NAT that forgot the flow).

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>

namespace sorvendale::platform {

struct DeadPeerLimits {
    // Data left unacknowledged this long fails the connection (TCP_USER_TIMEOUT, TCP_MAXRT).
    std::chrono::seconds unacknowledged{30};
    // Keep-alive probes on an idle connection: the first after `keepalive_idle`, then one every
    // `keepalive_interval`; `keepalive_probes` unanswered ones fail it.
    std::chrono::seconds keepalive_idle{30};
    std::chrono::seconds keepalive_interval{10};
    int keepalive_probes = 3;
};

// On a connected socket. Sets every option the system has; gives the first failure (the
// options that could be set stay set).
boost::system::error_code set_dead_peer_limits(boost::asio::ip::tcp::socket &socket,
                                               const DeadPeerLimits &limits = {});

}  // namespace sorvendale::platform
