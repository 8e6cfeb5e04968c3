#pragma once
// The desktop app's bridge runs: starting one (unless another Bridge answers on the health
// port), applying its end, and the driver readiness it shows.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "desktop/app_context.hpp"
#include "util/oneshot.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace sorvendale {

inline constexpr Duration k_health_probe_limit = std::chrono::seconds(1);
inline constexpr Duration k_driver_check_limit = std::chrono::seconds(15);

// Starts a bridge run when the computer is paired, none is recorded and no other Bridge answers
// on the health port; sets the status itself. One caller at a time.
asio::awaitable<void> start_bridge_run(AppContextPtr ctx);

// Applies the end of the run of generation `generation`, unless it was taken out or replaced.
asio::awaitable<void> watch_bridge_run(AppContextPtr ctx, StopToken token, OneShotReceiver<Status> done,
                                       std::uint64_t generation);

// Checks the driver (15 s) and stores the outcome as the driver status; no notification.
asio::awaitable<void> refresh_driver_status(AppContextPtr ctx, Driver driver);

}  // namespace sorvendale
