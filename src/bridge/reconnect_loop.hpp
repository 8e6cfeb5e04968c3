#pragma once
// One device session after another, with back-off, until the run is stopped or the server
// removed the device.

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "bridge_state/bridge_state.hpp"
#include "client/session.hpp"
#include "util/oneshot.hpp"
#include "util/result.hpp"
#include "util/stop_token.hpp"

namespace sorvendale {

using SessionRunner = std::function<boost::asio::awaitable<SessionEnd>(BridgeStatePtr, const StopToken &)>;

// run_session with its own time limits.
SessionRunner default_session_runner();

struct ReconnectOptions {
    SessionRunner session = default_session_runner();
    // Multiplies each back-off sleep; the logged delay stays the computed one. For tests.
    double sleep_scale = 1.0;
};

// Runs until `stop` is cancelled (success) or a session ends with the device-removed text
// (that error); then cancels `stop` and sends the outcome on `done`.
boost::asio::awaitable<void> run_reconnect_loop(BridgeStatePtr state, StopToken stop,
                                                OneShotSender<Status> done, ReconnectOptions options = {});

}  // namespace sorvendale
