#pragma once
// Lets one task at a time through a section that waits inside; the others wait their turn.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <utility>

namespace sorvendale {

class SerialGate {
public:
    // Held while inside; leaving (destroying it) lets the next waiter in.
    class Turn {
    public:
        explicit Turn(SerialGate *gate) : gate_(gate) {}
        Turn(Turn &&other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Turn &operator=(Turn &&) = delete;
        ~Turn() {
            if (gate_ != nullptr) gate_->leave();
        }

    private:
        SerialGate *gate_;
    };

    SerialGate();
    ~SerialGate();
    SerialGate(const SerialGate &) = delete;
    SerialGate &operator=(const SerialGate &) = delete;

    // Waits until no other task is inside. A waiter that is cancelled or destroyed while it
    // waits takes no turn.
    boost::asio::awaitable<Turn> enter();

private:
    struct Waiters;
    void leave();

    std::mutex mutex_;
    bool busy_ = false;
    std::unique_ptr<Waiters> waiters_;
};

}  // namespace sorvendale
