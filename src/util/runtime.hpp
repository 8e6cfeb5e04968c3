#pragma once
// The single-threaded runtime, driving tasks to completion, and the one time-limit helper.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "util/stop_token.hpp"

namespace sorvendale {

namespace asio = boost::asio;
using Duration = std::chrono::steady_clock::duration;

// A runtime whose tasks all run on the thread that drives it.
std::unique_ptr<asio::io_context> runtime();

// Drives `io` on the calling thread until `task` completes; rethrows what the task threw.
// Other tasks still pending are left on the runtime (dropped with it).
inline void run_to_completion(asio::io_context &io, asio::awaitable<void> task) {
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    while (!done) {
        if (io.stopped()) io.restart();
        io.run_one();
    }
    if (error) std::rethrow_exception(error);
}

template <class T>
T run_to_completion(asio::io_context &io, asio::awaitable<T> task) {
    // Through a void task, so that T need not be default-constructible (Result<T> is not).
    std::optional<T> value;
    run_to_completion(io, [](asio::awaitable<T> t, std::optional<T> &out) -> asio::awaitable<void> {
        out.emplace(co_await std::move(t));
    }(std::move(task), value));
    return std::move(*value);
}

namespace detail {

// The awaitable `||` waits for the first branch that succeeds, so an operation that throws would
// otherwise be taken for a loss. Its outcome is carried as a value and rethrown after the race.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <class T>
asio::awaitable<Outcome<T>> capture(asio::awaitable<T> op) {
    Outcome<T> out;
    try {
        out.value.emplace(co_await std::move(op));
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

inline asio::awaitable<Outcome<bool>> capture(asio::awaitable<void> op) {
    Outcome<bool> out;
    try {
        co_await std::move(op);
        out.value.emplace(true);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

template <class T, class Other>
asio::awaitable<std::optional<T>> race(asio::awaitable<T> op, asio::awaitable<Other> other) {
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await (capture(std::move(op)) || std::move(other));
    if (r.index() != 0) co_return std::nullopt;
    auto &outcome = std::get<0>(r);
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(outcome.value);
}

template <class Other>
asio::awaitable<bool> race(asio::awaitable<void> op, asio::awaitable<Other> other) {
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await (capture(std::move(op)) || std::move(other));
    if (r.index() != 0) co_return false;
    auto &outcome = std::get<0>(r);
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return true;
}

inline asio::awaitable<void> expire_after(Duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace detail

// Races `op` against a time limit. Gives the result, or nothing when the limit passed first
// (the operation is then cancelled and has finished unwinding). What `op` throws is rethrown.
template <class T>
asio::awaitable<std::optional<T>> with_timeout(Duration limit, asio::awaitable<T> op) {
    co_return co_await detail::race(std::move(op), detail::expire_after(limit));
}

// For an operation without a value: true when it finished within the limit.
inline asio::awaitable<bool> with_timeout(Duration limit, asio::awaitable<void> op) {
    co_return co_await detail::race(std::move(op), detail::expire_after(limit));
}

// Races `op` against the token. Gives the result, or nothing when the token was cancelled first.
template <class T>
asio::awaitable<std::optional<T>> until_stopped(const StopToken &stop, asio::awaitable<T> op) {
    co_return co_await detail::race(std::move(op), stop.cancelled());
}

inline asio::awaitable<bool> until_stopped(const StopToken &stop, asio::awaitable<void> op) {
    co_return co_await detail::race(std::move(op), stop.cancelled());
}

// What ended a bounded operation.
enum class WaitEnd { Done, TimedOut, Stopped };

template <class T>
struct Bounded {
    WaitEnd end = WaitEnd::Done;
    std::optional<T> value;  // set when Done
};

namespace detail {

struct BoundState {
    explicit BoundState(const asio::any_io_executor &executor) : timer(executor) {}
    asio::steady_timer timer;
    asio::cancellation_signal signal;
    WaitEnd end = WaitEnd::Done;
    bool finished = false;

    void cut(WaitEnd why) {
        if (finished || end != WaitEnd::Done) return;
        end = why;
        signal.emit(asio::cancellation_type::terminal);
    }
};

}  // namespace detail

// Runs `op` until it completes, `limit` passes or `stop` is cancelled, whichever comes first.
// The loser is cancelled and has unwound when this returns; the end is a value, so neither a
// time-out nor a stop throws. One timer and one stop registration, no race of two tasks. What
// `op` throws by itself is rethrown. A token cancelled before the start gives Stopped at once.
template <class T>
asio::awaitable<Bounded<T>> bounded_wait(asio::awaitable<T> op, Duration limit, const StopToken &stop) {
    if (stop.is_cancelled()) co_return Bounded<T>{WaitEnd::Stopped, std::nullopt};
    const auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<detail::BoundState>(executor);
    state->timer.expires_after(limit);
    state->timer.async_wait([state](const boost::system::error_code &ec) {
        if (!ec) state->cut(WaitEnd::TimedOut);
    });
    StopCallback on_stop = stop.on_cancel(executor, [state] { state->cut(WaitEnd::Stopped); });
    auto [error, value] = co_await asio::co_spawn(
        executor, std::move(op),
        asio::bind_cancellation_slot(state->signal.slot(), asio::as_tuple(asio::use_awaitable)));
    state->finished = true;
    state->timer.cancel();
    on_stop.release();
    if (state->end != WaitEnd::Done) co_return Bounded<T>{state->end, std::nullopt};
    if (error) std::rethrow_exception(error);
    co_return Bounded<T>{WaitEnd::Done, std::move(value)};
}

// Waits for `delay`; false when the token was cancelled first.
asio::awaitable<bool> sleep_for(Duration delay, const StopToken &stop);

}  // namespace sorvendale
