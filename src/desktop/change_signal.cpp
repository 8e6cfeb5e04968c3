#include "desktop/change_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <mutex>
#include <vector>

namespace sorvendale {

namespace asio = boost::asio;

namespace detail {
struct ChangeState {
    std::mutex mutex;
    std::uint64_t value = 0;
    bool closed = false;
    // Weak: a waiter whose task was dropped with its runtime is neither woken nor kept.
    std::vector<std::weak_ptr<asio::steady_timer>> waiters;

    // Called with the lock held; the timers are touched only on their own executors.
    void wake_all() {
        for (auto &weak : waiters) {
            if (auto timer = weak.lock()) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
        }
        waiters.clear();
    }
};
}  // namespace detail

ChangeSignal::ChangeSignal() : state_(std::make_shared<detail::ChangeState>()) {}

ChangeSignal::~ChangeSignal() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->wake_all();
}

void ChangeSignal::notify() {
    std::lock_guard lock(state_->mutex);
    ++state_->value;
    state_->wake_all();
}

std::uint64_t ChangeSignal::value() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
}

ChangeReceiver ChangeSignal::subscribe() const { return ChangeReceiver(state_, value()); }

asio::awaitable<bool> ChangeReceiver::changed() {
    const auto state = state_;
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
        {
            std::lock_guard lock(state->mutex);
            if (state->value != seen_) {
                seen_ = state->value;
                co_return true;
            }
            if (state->closed) co_return false;
            state->waiters.push_back(timer);
        }
        auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        std::lock_guard lock(state->mutex);
        std::erase_if(state->waiters, [&](const auto &weak) { return weak.expired() || weak.lock() == timer; });
        // A wake-up from the signal always comes with a new value or the close; anything else
        // is a cancellation from outside.
        if (ec && state->value == seen_ && !state->closed) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
}

}  // namespace sorvendale
