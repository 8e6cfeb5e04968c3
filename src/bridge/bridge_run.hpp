#pragma once
// A running bridge: driver, key, health endpoint on 127.0.0.1:47300 and the reconnect loop.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "bridge/reconnect_loop.hpp"
#include "bridge_state/bridge_state.hpp"
#include "config/config.hpp"
#include "util/oneshot.hpp"
#include "util/result.hpp"
#include "util/stop_token.hpp"

namespace sorvendale {

inline constexpr unsigned short k_health_port = 47300;

struct BridgeHandle {
    Driver driver;
    BridgeStatePtr state;
    OneShotReceiver<Status> done;  // the run's outcome: success (stopped) or an error text
};

struct BridgeOptions {
    unsigned short health_port = k_health_port;  // 0: any free port (tests)
    ReconnectOptions reconnect;
};

// Starts a run on the calling runtime and returns at once; the caller stops it by cancelling
// (a clone of) `stop`. Errors come back before any task has started.
boost::asio::awaitable<Result<BridgeHandle>> run_bridge(const Config &config, StopToken stop,
                                                        BridgeOptions options = {});

}  // namespace sorvendale
