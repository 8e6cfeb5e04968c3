#pragma once
// A change signal: a counter that the sending side raises and receivers watch. Several changes
// between two looks fold into one; the last change always wakes the receivers.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

namespace sorvendale {

namespace detail {
struct ChangeState;
}

class ChangeReceiver;

// The sending side. Dropping it closes the signal for every receiver.
class ChangeSignal {
public:
    ChangeSignal();
    ~ChangeSignal();
    ChangeSignal(const ChangeSignal &) = delete;
    ChangeSignal &operator=(const ChangeSignal &) = delete;

    // Adds one to the counter and wakes every waiting receiver on its own executor. Any thread.
    void notify();
    std::uint64_t value() const;

    // A receiver that counts only the changes from now on.
    ChangeReceiver subscribe() const;

private:
    std::shared_ptr<detail::ChangeState> state_;
};

class ChangeReceiver {
public:
    // True once the counter has moved since the last look (waiting for it when it has not);
    // false when the sending side is gone. Honours cancellation of the awaiting operation.
    boost::asio::awaitable<bool> changed();

private:
    friend class ChangeSignal;
    ChangeReceiver(std::shared_ptr<detail::ChangeState> state, std::uint64_t seen)
        : state_(std::move(state)), seen_(seen) {}
    std::shared_ptr<detail::ChangeState> state_;
    std::uint64_t seen_;
};

}  // namespace sorvendale
