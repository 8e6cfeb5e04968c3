#include "bridge/reconnect_loop.hpp"

#include <chrono>
#include <exception>

#include "bridge/backoff.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace sorvendale {
namespace {

// A session that throws is a bug, not the end of the run: it counts as a session end.
asio::awaitable<SessionEnd> guarded_session(const SessionRunner &session, BridgeStatePtr state,
                                            const StopToken &stop) {
    try {
        co_return co_await session(std::move(state), stop);
    } catch (const std::exception &e) {
        co_return SessionEnd{false, e.what()};
    }
}

asio::awaitable<Status> reconnect_until_end(BridgeStatePtr state, const StopToken &stop,
                                            const ReconnectOptions &options) {
    ReconnectBackoff backoff;
    for (;;) {
        auto end = co_await until_stopped(stop, guarded_session(options.session, state, stop));
        if (!end || stop.is_cancelled()) co_return Status{};
        if (end->reason == k_device_removed_text) co_return fail(end->reason);

        const double delay = jittered_delay(backoff.next_base(end->ready_reached), jitter_sample());
        log_line(disconnected_line(end->reason, delay));
        const auto sleep = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(delay * options.sleep_scale));
        if (!co_await sleep_for(sleep, stop)) co_return Status{};
    }
}

}  // namespace

SessionRunner default_session_runner() {
    return [](BridgeStatePtr state, const StopToken &stop) { return run_session(std::move(state), stop); };
}

asio::awaitable<void> run_reconnect_loop(BridgeStatePtr state, StopToken stop, OneShotSender<Status> done,
                                         ReconnectOptions options) {
    Status outcome;
    try {
        outcome = co_await reconnect_until_end(std::move(state), stop, options);
    } catch (const std::exception &e) {
        // Never a silent success: the caller would take a closed channel for a stop.
        outcome = fail(e.what());
    }
    // Ends the health endpoint and everything else that watches the run's token.
    stop.cancel();
    done.send(std::move(outcome));
}

}  // namespace sorvendale
