#pragma once
// The desktop worker: the claim of the control page port, and the supervisor that serves the
// page and keeps one bridge run going.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "desktop/app_context.hpp"
#include "desktop/bridge_runs.hpp"
#include "desktop/panel_service.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace sorvendale {

// Another copy of the app holds the port and its control page was opened.
struct OtherCopyAnswered {};
using PortClaim = std::variant<asio::ip::tcp::acceptor, OtherCopyAnswered>;

// Binds 127.0.0.1:47301; when that fails and something of this user answers there within 1 s,
// opens the control page and gives OtherCopyAnswered; otherwise "control page on port 47301:
// {bind error}".
asio::awaitable<Result<PortClaim>> claim_control_port(const AppContext &ctx);

struct SupervisorTiming {
    Duration tick = std::chrono::seconds(2);             // the first tick is due at once
    Duration driver_recheck = std::chrono::seconds(60);  // strictly more must have passed
    PanelLimits panel;
};

// Whether a driver re-check is due: none made yet, or strictly more than `interval` since the last.
bool driver_recheck_due(std::optional<std::chrono::steady_clock::time_point> last,
                        std::chrono::steady_clock::time_point now, Duration interval);

// The worker thread's body: drives desktop_supervisor to its end on `io`, then drops `io` with
// every task still on it.
void run_desktop_worker(std::unique_ptr<asio::io_context> io, AppContextPtr ctx,
                        asio::ip::tcp::acceptor listener, bool background, SupervisorTiming timing = {});

// Serves the control page, starts the bridge, opens the page unless `background`, and then
// ticks: connected or connecting while a run is recorded, a retry while another Bridge answers.
// Ends once `shutdown` is cancelled, after stopping the recorded run.
asio::awaitable<void> desktop_supervisor(AppContextPtr ctx, asio::ip::tcp::acceptor listener, bool background,
                                         SupervisorTiming timing = {});

}  // namespace sorvendale
