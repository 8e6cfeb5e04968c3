#pragma once
// A one-shot channel: one value sent once, awaited by one receiver. A sender dropped without
// sending closes the channel.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sorvendale {

namespace detail {
template <class T>
struct OneShotState {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false;  // sent, or the sender is gone
    std::shared_ptr<boost::asio::steady_timer> waiter;

    void finish_locked() {
        closed = true;
        if (auto timer = std::move(waiter)) {
            boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
        }
    }
};
}  // namespace detail

template <class T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
    OneShotSender(OneShotSender &&) noexcept = default;
    OneShotSender &operator=(OneShotSender &&) noexcept = default;
    OneShotSender(const OneShotSender &) = delete;
    OneShotSender &operator=(const OneShotSender &) = delete;
    ~OneShotSender() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (!state_->closed) state_->finish_locked();
    }

    // Delivers the value; a second send, or one after the receiver is gone, is dropped.
    void send(T value) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return;
        state_->value.emplace(std::move(value));
        state_->finish_locked();
    }

private:
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

    // The value, or nothing when the sender went away without sending. Awaited by one task.
    boost::asio::awaitable<std::optional<T>> wait() {
        auto state = state_;
        for (;;) {
            auto timer = std::make_shared<boost::asio::steady_timer>(
                co_await boost::asio::this_coro::executor, boost::asio::steady_timer::time_point::max());
            {
                std::lock_guard lock(state->mutex);
                if (state->closed) co_return state->value;
                state->waiter = timer;
            }
            auto [ec] = co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            std::lock_guard lock(state->mutex);
            if (state->waiter == timer) state->waiter.reset();
            if (ec && !state->closed) throw boost::system::system_error(ec);  // cancelled from outside
        }
    }

    // The value when it has arrived; nothing while it has not (or never will).
    std::optional<T> poll() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // Whether the channel is finished (a value arrived or the sender is gone).
    bool finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }

private:
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace sorvendale
