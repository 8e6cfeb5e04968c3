/*
 * Carries a bridge run from start to end. start_bridge_run passes the start gate, checks the
 * pairing and probes for another Bridge, then records the new run in the AppState and leaves two
 * detached tasks behind: one checks the driver, the other waits for the run's end and turns it
 * into a status. The generation number ties that watcher to its own record, so the end of a run
 * already taken out or replaced changes no status.
 */
#include "desktop/bridge_runs.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "bridge/bridge_run.hpp"
#include "config/config.hpp"
#include "config/files.hpp"
#include "net/http_client.hpp"
#include "util/log.hpp"

// g++ 12 pairs Asio's coroutine frame allocation (aligned_alloc) with the wrong deallocation
// when it inlines this file's frames: a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace sorvendale {

namespace {

// Compared as a whole with the run's error text in watch_bridge_run; any difference in wording
// would keep the pairing and show a plain failure.
constexpr std::string_view k_device_removed =
    "this device was removed from your Sorvendale account; pair it again";
constexpr std::size_t k_probe_body_limit = 4096;

asio::awaitable<Result<HttpResponse>> probe_health() {
    co_return co_await http_request("GET", "http://127.0.0.1:" + std::to_string(k_health_port) + "/healthz",
                                    {}, "", k_probe_body_limit);
}

// True exactly when the health endpoint answered 200 within the limit.
asio::awaitable<bool> other_bridge_answers() {
    // No answer in time, a failed request and a thrown error all count as no other Bridge, as does
    // any status but 200.
    try {
        auto answer = co_await with_timeout(k_health_probe_limit, probe_health());
        co_return answer && answer->ok() && (*answer)->status == 200;
    } catch (const std::exception &) {
        co_return false;
    }
}

void spawn(asio::any_io_executor executor, asio::awaitable<void> task) {
    // Never joined: each ends with its work or with the runtime.
    asio::co_spawn(executor, std::move(task), asio::detached);
}

}  // namespace

asio::awaitable<void> start_bridge_run(AppContextPtr ctx) {
    // A second caller waits here until this coroutine ends, and then finds the run recorded below.
    const auto turn = co_await ctx->start_gate.enter();

    if (const ConfigResult paired = read_config(ctx->config_path); !paired) {
        if (paired.error().kind == ConfigError::Kind::NotPaired) {
            set_status(*ctx, AppStatus::NotPaired, "");
        } else {
            set_status(*ctx, AppStatus::Failed, config_error_text(paired.error()));
        }
        co_return;
    }
    // The temporary lock is released at the end of this statement, before the probe suspends.
    if (lock_app_state(*ctx)->active_run) co_return;

    if (co_await other_bridge_answers()) {
        set_status(*ctx, AppStatus::OtherBridgeRunning,
                   "It may be `sorvendale run` in a terminal or the background service. Stop it and this app "
                   "takes over.");
        co_return;
    }
    set_status(*ctx, AppStatus::Starting, "");

    const StopToken token = ctx->shutdown.child();
    // The configuration is read again: it may have changed during the probe.
    ConfigResult config = read_config(ctx->config_path);
    if (!config) {
        token.cancel();
        set_status(*ctx, AppStatus::Failed, config_error_text(config.error()));
        co_return;
    }
    Result<BridgeHandle> handle = co_await run_bridge(*config, token);
    if (!handle) {
        token.cancel();
        set_status(*ctx, AppStatus::Failed, handle.error());
        co_return;
    }

    std::uint64_t generation = 0;
    {
        // Recorded before the watcher is spawned: otherwise a run that ended at once could find no
        // matching record and go unreported. The first run gets generation 1.
        auto state = lock_app_state(*ctx);
        generation = ++state->generation;
        state->active_run = ActiveRun{handle->driver, handle->state, token, generation};
    }
    const auto executor = co_await asio::this_coro::executor;
    // Detached because the check may take 15 s, which would keep the start gate closed.
    spawn(executor, refresh_driver_status(ctx, handle->driver));
    spawn(executor, watch_bridge_run(ctx, token, std::move(handle->done), generation));
}

asio::awaitable<void> watch_bridge_run(AppContextPtr ctx, StopToken token, OneShotReceiver<Status> done,
                                       std::uint64_t generation) {
    const std::optional<Status> result = co_await done.wait();
    bool recorded = false;
    {
        auto state = lock_app_state(*ctx);
        // If run 1 was taken out and run 2 recorded meanwhile, the watcher of run 1 sees
        // generation 2 here and leaves it alone.
        if (state->active_run && state->active_run->generation == generation) {
            state->active_run.reset();
            recorded = true;
        }
    }
    token.cancel();
    if (!recorded || ctx->shutdown.is_cancelled()) co_return;

    // Even a clean end shows as Failed, since a run stopped through stop_active_run has lost its
    // record and returned above.
    if (!result || result->ok()) {
        set_status(*ctx, AppStatus::Failed, "The Bridge stopped.");
    } else if (result->error() == k_device_removed) {
        if (Status removed = remove_file_if_exists(ctx->config_path); !removed) {
            log_line("app: removing pairing: " + removed.error());
        }
        set_status(*ctx, AppStatus::NotPaired,
                   "This computer was removed from your Sorvendale account. Pair it again.");
    } else {
        set_status(*ctx, AppStatus::Failed, result->error());
    }
}

asio::awaitable<void> refresh_driver_status(AppContextPtr ctx, Driver driver) {
    const Status ready = co_await check_ready(std::move(driver), k_driver_check_limit);
    auto state = lock_app_state(*ctx);
    if (ready) {
        state->driver_status.reset();
    } else {
        state->driver_status = ready.error();
    }
}

}  // namespace sorvendale
