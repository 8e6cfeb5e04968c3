#pragma once
// One device session: a WebSocket connection to the server from its opening to its end.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <string>

#include "bridge_state/bridge_state.hpp"
#include "client/command_handling.hpp"
#include "net/open_stream.hpp"
#include "net/websocket.hpp"
#include "util/runtime.hpp"
#include "util/stop_token.hpp"

namespace sorvendale {

struct SessionEnd {
    bool ready_reached = false;
    std::string reason;
};

// The reason a session gives when the server removed the device; it ends the bridge run.
inline constexpr const char *k_device_removed_text =
    "this device was removed from your Sorvendale account; pair it again";

// The largest message and frame accepted from the server, in bytes.
inline constexpr std::size_t k_session_message_limit = 65536;
inline constexpr Duration k_frame_write_limit = std::chrono::seconds(10);
inline constexpr Duration k_ping_interval = std::chrono::seconds(25);

// The time limits of a session; tests shorten them.
struct SessionOptions {
    Duration handshake_limit = k_websocket_handshake_limit;
    Duration write_limit = k_frame_write_limit;  // sending one queued frame
    Duration ping_interval = k_ping_interval;
    Duration delivery_limit = k_delivery_limit;  // one command's delivery
    ConnectOptions connect;
};

// Opens the session, answers challenges, keeps it alive, hands each command to its own
// `handle_command` task; every problem becomes the reason of the result. Runs on the bridge's
// runtime (it spawns tasks there).
boost::asio::awaitable<SessionEnd> run_session(BridgeStatePtr state, const StopToken &run_token);
boost::asio::awaitable<SessionEnd> run_session(BridgeStatePtr state, const StopToken &run_token,
                                               SessionOptions options);

}  // namespace sorvendale
