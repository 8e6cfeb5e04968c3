/*
 * Lets one coroutine at a time hold a turn and suspends the others without blocking a thread.
 * enter either takes the free gate or parks on a timer that serves as a wake-up signal; leave
 * frees the gate and wakes all parked coroutines, which compete again. The mutex guards the busy
 * flag and the waiter list together and is not held across a suspension.
 */
#include "desktop/serial_gate.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace sorvendale {

namespace asio = boost::asio;

struct SerialGate::Waiters {
    // Weak: a waiter that went away must not be woken, nor kept alive.
    std::vector<std::weak_ptr<asio::steady_timer>> timers;
};

SerialGate::SerialGate() : waiters_(std::make_unique<Waiters>()) {}
// Defined here, where Waiters is complete, because unique_ptr needs the full type to delete it.
SerialGate::~SerialGate() = default;

asio::awaitable<SerialGate::Turn> SerialGate::enter() {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        // With this expiry the timer does not run out by itself; the wait ends by cancellation.
        auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
        {
            // Testing the flag and joining the list under one lock keeps a leave from falling
            // between them, which would leave this waiter asleep.
            std::lock_guard lock(mutex_);
            if (!busy_) {
                busy_ = true;
                co_return Turn(this);
            }
            waiters_->timers.push_back(timer);
        }
        // as_tuple delivers the aborted wait as a value instead of an exception. A wake-up and a
        // cancelled coroutine look alike at this point, so the cancellation state is read next to
        // tell them apart.
        co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        auto cancelled = co_await asio::this_coro::cancellation_state;
        if (cancelled.cancelled() != asio::cancellation_type::none) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
}

void SerialGate::leave() {
    std::vector<std::weak_ptr<asio::steady_timer>> timers;
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
        timers.swap(waiters_->timers);
    }
    // Every waiter looks again; the first to run takes the turn, the others wait anew.
    for (auto &weak : timers) {
        // Timers are not thread-safe, so the cancel is posted to the timer's own executor; the
        // captured pointer keeps the timer alive until then.
        if (auto timer = weak.lock()) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }
}

}  // namespace sorvendale
