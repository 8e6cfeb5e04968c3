#pragma once
// One device session: a WebSocket connection to the server from its opening to its end.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "bridge/bridge_state.hpp"
#include "util/stop_token.hpp"

namespace sorvendale {

struct SessionEnd {
    bool ready_reached = false;
    std::string reason;
};

// The reason a session gives when the server removed the device; it ends the bridge run.
inline constexpr const char *k_device_removed_text =
    "this device was removed from your Sorvendale account; pair it again";

// Opens the session, answers challenges, keeps it alive, hands each command to its own
// `handle_command` task; every problem becomes the reason of the result. Runs on the bridge's
// runtime (it spawns tasks there).
boost::asio::awaitable<SessionEnd> run_session(BridgeStatePtr state, const StopToken &run_token);

}  // namespace sorvendale
