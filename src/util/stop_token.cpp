/*
 * Implements cancellation that spreads from a token to its descendants and wakes whatever waits on
 * them. Copies of a token share one mutex-guarded state, which holds timers for suspended
 * coroutines, callback registrations and weak links to children. Cancelling empties these lists
 * under the lock, then posts the wake-ups to each waiter's own executor, so no waiting code runs
 * inside cancel(). Registering checks the cancelled flag under the same lock, so a concurrent
 * cancel is not missed.
 */
#include "util/stop_token.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace asio = boost::asio;

namespace sorvendale {
namespace detail {

struct StopCallbackState {
    asio::any_io_executor executor;
    std::function<void()> action;
    bool active = true;  // touched on the executor's thread only

    static void post(std::shared_ptr<StopCallbackState> entry) {
        // Copied first, since the lambda's capture moves `entry` away, perhaps before the other
        // argument is evaluated.
        auto executor = entry->executor;
        asio::post(executor, [entry = std::move(entry)] {
            if (!entry->active) return;
            entry->active = false;
            entry->action();
        });
    }
};

struct StopState {
    std::mutex mutex;
    bool cancelled = false;
    std::uint64_t next_waiter = 1;
    std::map<std::uint64_t, std::shared_ptr<asio::steady_timer>> waiters;
    std::map<std::uint64_t, std::shared_ptr<StopCallbackState>> callbacks;
    std::vector<std::weak_ptr<StopState>> children;
};

}  // namespace detail

StopToken::StopToken() : state_(std::make_shared<detail::StopState>()) {}

StopToken StopToken::child() const {
    auto child = std::make_shared<detail::StopState>();
    // One lock spans check and insertion: a concurrent cancel either finds the child in the list
    // or the child starts out cancelled.
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) {
        child->cancelled = true;
    } else {
        std::erase_if(state_->children, [](const auto &w) { return w.expired(); });
        state_->children.push_back(child);
    }
    return StopToken(std::move(child));
}

void StopToken::cancel() const {
    // A work list replaces recursion, and one state is locked at a time. For a root with children
    // A and B it goes [root], [A, B], then takes B before A.
    std::vector<std::shared_ptr<detail::StopState>> pending{state_};
    while (!pending.empty()) {
        auto state = std::move(pending.back());
        pending.pop_back();
        std::map<std::uint64_t, std::shared_ptr<asio::steady_timer>> waiters;
        std::map<std::uint64_t, std::shared_ptr<detail::StopCallbackState>> callbacks;
        std::vector<std::weak_ptr<detail::StopState>> children;
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled) continue;
            state->cancelled = true;
            waiters.swap(state->waiters);
            callbacks.swap(state->callbacks);
            children.swap(state->children);
        }
        for (auto &[id, entry] : callbacks) detail::StopCallbackState::post(std::move(entry));
        for (auto &[id, timer] : waiters) {
            // The timer belongs to the waiting task's executor; touch it only there.
            asio::post(timer->get_executor(), [timer] { timer->cancel(); });
        }
        for (auto &weak : children) {
            if (auto c = weak.lock()) pending.push_back(std::move(c));
        }
    }
}

StopCallback StopToken::on_cancel(asio::any_io_executor executor, std::function<void()> action) const {
    StopCallback registration;
    registration.entry_ = std::make_shared<detail::StopCallbackState>();
    registration.entry_->executor = std::move(executor);
    registration.entry_->action = std::move(action);
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled) {
            registration.id_ = state_->next_waiter++;
            registration.token_ = state_;
            state_->callbacks.emplace(registration.id_, registration.entry_);
            return registration;
        }
    }
    // Already cancelled: `token_` stays empty, yet releasing before the posted action runs still
    // suppresses it through `active`.
    detail::StopCallbackState::post(registration.entry_);
    return registration;
}

StopCallback::StopCallback(StopCallback &&other) noexcept
    : token_(std::move(other.token_)), id_(other.id_), entry_(std::move(other.entry_)) {}

StopCallback &StopCallback::operator=(StopCallback &&other) noexcept {
    if (this != &other) {
        release();
        token_ = std::move(other.token_);
        id_ = other.id_;
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void StopCallback::release() {
    if (!entry_) return;
    entry_->active = false;
    // The map's reference goes under the lock while `entry_` still holds one, so the action's
    // captures are not destroyed with the mutex held.
    if (auto state = token_.lock()) {
        std::lock_guard lock(state->mutex);
        state->callbacks.erase(id_);
    }
    token_.reset();
    entry_.reset();
}

bool StopToken::is_cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

asio::awaitable<void> StopToken::cancelled() const {
    auto state = state_;
    // Set to the far end of time, so in practice only a cancel ends the wait.
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled) co_return;
        id = state->next_waiter++;
        state->waiters.emplace(id, timer);
    }
    // The mutex is free while suspended, or cancel() would block. The aborted wait arrives as a
    // value, so the erase below also runs when this wait alone is cancelled, as when it loses a
    // race.
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    std::lock_guard lock(state->mutex);
    state->waiters.erase(id);
}

}  // namespace sorvendale
