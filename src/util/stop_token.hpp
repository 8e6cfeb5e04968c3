#pragma once
// StopToken: a cloneable cancellation token with child tokens, awaitable on the runtime.

#include <boost/asio/awaitable.hpp>
#include <memory>

namespace sorvendale {

namespace detail {
struct StopState;
}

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
