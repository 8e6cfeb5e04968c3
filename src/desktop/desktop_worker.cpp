/*
 * Claims the control port and runs the app's worker thread. The listener passes through
 * run_desktop_worker to desktop_supervisor, which serves the control page, makes the first bridge
 * start and then ticks until the shutdown token is cancelled. A tick works on copies from the
 * AppState and either retries the start or brings the status in line with the bridge's session.
 * When the supervisor ends, the worker cancels the shutdown and drops the runtime.
 */
#include "desktop/desktop_worker.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/io_error.hpp"
#include "platform/ctrl_c.hpp"
#include "platform/loopback_listener.hpp"
#include "platform/port_owner.hpp"
#include "util/log.hpp"
#include "web/server.hpp"

namespace sorvendale {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr Duration k_answer_limit = std::chrono::seconds(1);

asio::awaitable<bool> port_answers(unsigned short port) {
    tcp::socket socket(co_await asio::this_coro::executor);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    const auto connected = co_await with_timeout(
        k_answer_limit, socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable)));
    // None means the limit ran out; otherwise the tuple's first element is the connect error, so
    // only a connection made within a second counts.
    co_return connected && !std::get<0>(*connected);
}

// NotPaired, OtherBridgeRunning and Failed are left out so that a tick does not overwrite them
// with Connecting.
bool keeps_running(std::uint8_t code) {
    return code == status_code(AppStatus::Starting) || code == status_code(AppStatus::Connecting) ||
           code == status_code(AppStatus::Connected);
}

asio::awaitable<void> supervisor_tick(const AppContextPtr &ctx,
                                      std::optional<Clock::time_point> &last_recheck,
                                      Duration recheck_interval) {
    std::uint8_t code = 0;
    BridgeStatePtr bridge;
    std::optional<Driver> driver;
    {
        // Copies are taken so that the state lock is free before the bridge's own lock, set_status
        // or a new start is reached.
        auto state = lock_app_state(*ctx);
        code = state->code;
        if (state->active_run) {
            bridge = state->active_run->bridge_state;
            driver = state->active_run->driver;
        }
    }
    if (code == status_code(AppStatus::OtherBridgeRunning)) {
        co_await start_bridge_run(ctx);
        co_return;
    }
    if (!keeps_running(code) || !bridge) co_return;

    bool ready = false;
    {
        auto inner = lock_bridge_state(*bridge);
        ready = inner->sender.has_value();
    }
    set_status(*ctx, ready ? AppStatus::Connected : AppStatus::Connecting, "");
    const auto now = Clock::now();
    if (driver_recheck_due(last_recheck, now, recheck_interval)) {
        last_recheck = now;
        // Detached, as awaiting a check of up to 15 s would hold up the ticks. The driver is set
        // here because it is copied together with the bridge.
        asio::co_spawn(co_await asio::this_coro::executor, refresh_driver_status(ctx, std::move(*driver)),
                       asio::detached);
    }
}

}  // namespace

asio::awaitable<Result<PortClaim>> claim_control_port(const AppContext &ctx) {
    tcp::acceptor listener(co_await asio::this_coro::executor);
    const auto bind_error = platform::listen_loopback(listener, k_control_port);
    if (!bind_error) co_return PortClaim(std::move(listener));
    // Loopback ports are shared by every user of the computer: the key goes only to a listener
    // of this user (or one whose owner the system does not tell).
    if (co_await port_answers(k_control_port) &&
        platform::port_listener_is_current_user(k_control_port) != std::optional<bool>(false)) {
        open_url_opt(control_page_url(ctx));
        // A success without a listener: run_app_mode then returns without starting a worker.
        co_return PortClaim(OtherCopyAnswered{});
    }
    // Also reached when something answers but belongs to another user; the caller gets the bind
    // error.
    co_return fail("control page on port " + std::to_string(k_control_port) + ": " +
                   io_error_text(bind_error));
}

bool driver_recheck_due(std::optional<Clock::time_point> last, Clock::time_point now, Duration interval) {
    // Strictly greater: with an interval of 60 s, a check exactly 60 s ago is not yet due.
    return !last || now - *last > interval;
}

void run_desktop_worker(std::unique_ptr<asio::io_context> io, AppContextPtr ctx, tcp::acceptor listener,
                        bool background, SupervisorTiming timing) {
    // Copied first, because ctx is moved into the supervisor below.
    const StopToken shutdown = ctx->shutdown;
    try {
        run_to_completion(*io, desktop_supervisor(std::move(ctx), std::move(listener), background, timing));
    } catch (const std::exception &e) {
        log_line(std::string("app: worker stopped: ") + e.what());
    }
    // Whatever ended the supervisor, the app ends with it.
    shutdown.cancel();
    // Tasks that the shutdown woke finish their last steps before the runtime is dropped:
    // among them forward_state_changes, whose Quit ends the tray's loop.
    try {
        io->poll();
    } catch (const std::exception &) {
    }
    // Destroys the tasks still suspended, on this thread and before the join in run_app_mode
    // returns.
    io.reset();
}

asio::awaitable<void> desktop_supervisor(AppContextPtr ctx, tcp::acceptor listener, bool background,
                                         SupervisorTiming timing) {
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, watch_ctrl_c(ctx->shutdown), asio::detached);
    asio::co_spawn(executor, serve_http(std::move(listener), panel_service(ctx, timing.panel), ctx->shutdown),
                   asio::detached);
    co_await start_bridge_run(ctx);
    if (!background) open_url_opt(control_page_url(*ctx));

    std::optional<Clock::time_point> last_recheck;
    asio::steady_timer ticks(executor);
    auto next_tick = Clock::now();
    for (;;) {
        ticks.expires_at(next_tick);
        if (!co_await until_stopped(ctx->shutdown, ticks.async_wait(asio::use_awaitable))) break;
        // Counts from the planned time, not from now, so ticks do not drift. With a 1 s step, a
        // tick due at 0 s that takes 2.5 s is followed at once by those of 1 s and 2 s, and the
        // next waits for 3 s.
        next_tick += timing.tick;
        co_await supervisor_tick(ctx, last_recheck, timing.driver_recheck);
    }
    stop_active_run(*ctx);
}

}  // namespace sorvendale
