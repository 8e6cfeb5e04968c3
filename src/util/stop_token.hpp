#pragma once
// StopToken: a cloneable cancellation token with child tokens, awaitable on the runtime.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>

namespace sorvendale {

namespace detail {
struct StopState;
struct StopCallbackState;
}  // namespace detail

class StopToken;

// A registration made by StopToken::on_cancel. Releasing it (or dropping it) before the action
// ran means the action never runs. Released and dropped on the executor's thread.
class StopCallback {
public:
    StopCallback() = default;
    StopCallback(StopCallback &&other) noexcept;
    StopCallback &operator=(StopCallback &&other) noexcept;
    StopCallback(const StopCallback &) = delete;
    StopCallback &operator=(const StopCallback &) = delete;
    ~StopCallback() { release(); }

    void release();

private:
    friend class StopToken;
    std::weak_ptr<detail::StopState> token_;
    std::uint64_t id_ = 0;
    std::shared_ptr<detail::StopCallbackState> entry_;
};

class StopToken {
public:
    // A new root token, not cancelled.
    StopToken();

    // A new token that is cancelled when this one is (at once, when this one already is).
    StopToken child() const;

    // Cancels this token and every child under it. Never waits; safe from any thread:
    // waiting tasks are woken on their own executors.
    void cancel() const;
    bool is_cancelled() const;

    // Completes once the token is cancelled (at once when it already is).
    boost::asio::awaitable<void> cancelled() const;

    // Runs `action` once on `executor` when the token is cancelled (posted; at once when it
    // already is), unless the registration was released before. One registration serves a task
    // for all its waits, where `cancelled()` costs a waiter per wait.
    [[nodiscard]] StopCallback on_cancel(boost::asio::any_io_executor executor,
                                         std::function<void()> action) const;

    friend bool operator==(const StopToken &a, const StopToken &b) { return a.state_ == b.state_; }

private:
    explicit StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::StopState> state_;
};

// Cancels the token when it goes out of scope.
class StopDropGuard {
public:
    explicit StopDropGuard(StopToken token) : token_(std::move(token)) {}
    StopDropGuard(const StopDropGuard &) = delete;
    StopDropGuard &operator=(const StopDropGuard &) = delete;
    ~StopDropGuard() { token_.cancel(); }

private:
    StopToken token_;
};

}  // namespace sorvendale
