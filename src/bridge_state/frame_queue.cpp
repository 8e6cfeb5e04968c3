/*
 * Carries frames as JSON text from many senders to one receiver, through a state that both ends
 * share and one mutex guards. A send appends its text and wakes a waiting receiver; the receiver
 * takes texts from the front and parses them back. The sender count tells the receiver when
 * nothing more can come, and `receiver_alive` tells senders when nobody will read.
 */
#include "bridge_state/frame_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>

namespace asio = boost::asio;

namespace sorvendale {
namespace detail {

struct FrameQueueState {
    std::mutex mutex;
    std::deque<std::string> frames;  // JSON texts
    std::size_t senders = 0;
    bool receiver_alive = true;
    // Set while the receiver waits; woken on its own executor.
    std::shared_ptr<asio::steady_timer> waiter;

    // Call with the mutex held. Moving `waiter` out empties the slot, so one registration gives
    // one cancel however many sends follow.
    void wake_locked() {
        if (auto timer = std::move(waiter)) {
            // Posted because a timer must not be used from two threads at once; the captured
            // pointer keeps it alive until the cancel has run.
            asio::post(timer->get_executor(), [timer] { timer->cancel(); });
        }
    }
};

}  // namespace detail

FrameSender::FrameSender(std::shared_ptr<detail::FrameQueueState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

FrameSender::FrameSender(const FrameSender &other) : FrameSender(other.state_) {}

// The copy is counted before the old queue is released, and the move then hands that count over.
FrameSender &FrameSender::operator=(const FrameSender &other) {
    if (this != &other) {
        FrameSender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The sender count stays as it is: `other` is left without a state, so its release does nothing
// and its send returns false.
FrameSender::FrameSender(FrameSender &&other) noexcept : state_(std::move(other.state_)) {}

FrameSender &FrameSender::operator=(FrameSender &&other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

FrameSender::~FrameSender() { release(); }

void FrameSender::release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    // Without this wake a receiver waiting on an empty queue would never learn that it has closed.
    if (--state_->senders == 0) state_->wake_locked();
    state_.reset();
}

bool FrameSender::send(const Frame &frame) const {
    if (!state_) return false;
    // Converted before locking, so that other senders and the receiver do not wait for it.
    std::string text = frame_to_json(frame);
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->frames.push_back(std::move(text));
    state_->wake_locked();
    return true;
}

FrameReceiver &FrameReceiver::operator=(FrameReceiver &&other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

FrameReceiver::~FrameReceiver() { close(); }

void FrameReceiver::close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->frames.clear();
    state_->waiter.reset();
    state_.reset();
}

// The timer never expires by itself; it serves as a signal that ends only by cancellation.
asio::awaitable<std::optional<Frame>> FrameReceiver::next() {
    auto wake = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                     asio::steady_timer::time_point::max());
    for (;;) {
        if (auto text = take_text()) {
            // The text was written from a frame, so it reads back as that frame.
            if (auto frame = frame_from_json(*text)) co_return std::move(*frame);
            continue;
        }
        if (!wake_on_send(wake)) {
            if (finished()) co_return std::nullopt;
            continue;  // a frame came in meanwhile
        }
        auto [ec] = co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
        // Woken by a send or the last sender leaving, or cancelled by the caller's race.
        std::lock_guard lock(state_->mutex);
        // Still set only when the wait ended from outside, since a wake from the queue has already
        // emptied the slot.
        if (state_->waiter == wake) state_->waiter.reset();
        // Both kinds of wake give an error code, so the queue's content tells them apart: with a
        // frame queued or no sender left, the loop goes round again.
        if (ec && state_->frames.empty() && state_->senders > 0) {
            // Cancelled from outside: give the cancellation back to the caller.
            throw boost::system::system_error(ec);
        }
    }
}

std::optional<std::string> FrameReceiver::take_text() {
    std::lock_guard lock(state_->mutex);
    if (state_->frames.empty()) return std::nullopt;
    std::string text = std::move(state_->frames.front());
    state_->frames.pop_front();
    return text;
}

bool FrameReceiver::has_text() const {
    std::lock_guard lock(state_->mutex);
    return !state_->frames.empty();
}

// Frames queued before the last sender left are still handed out, so a count of zero alone is not
// the end.
bool FrameReceiver::finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->frames.empty() && state_->senders == 0;
}

// Test and registration share one lock; otherwise a send between them would find no waiter and the
// receiver would sleep on a filled queue.
bool FrameReceiver::wake_on_send(const std::shared_ptr<asio::steady_timer> &wake) {
    std::lock_guard lock(state_->mutex);
    if (!state_->frames.empty() || state_->senders == 0) return false;
    state_->waiter = wake;
    return true;
}

// The count starts at 0 and the FrameSender made here raises it to 1, so the queue begins open.
std::pair<FrameSender, FrameReceiver> make_frame_queue() {
    auto state = std::make_shared<detail::FrameQueueState>();
    return {FrameSender(state), FrameReceiver(state)};
}

}  // namespace sorvendale
