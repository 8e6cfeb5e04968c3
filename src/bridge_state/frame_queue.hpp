#pragma once
// The outgoing queue of one device session: unbounded, many senders, one receiver.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "protocol/frame.hpp"

namespace sorvendale {

namespace detail {
struct FrameQueueState;
}

// The sending end. Cloning is cheap; sending never waits. The queue closes for the receiver
// once every sender is gone.
class FrameSender {
public:
    FrameSender(const FrameSender &other);
    FrameSender &operator=(const FrameSender &other);
    FrameSender(FrameSender &&other) noexcept;
    FrameSender &operator=(FrameSender &&other) noexcept;
    ~FrameSender();

    // Queues the frame; false (the frame dropped) when the receiving end is gone. The queue
    // keeps the frame's JSON text only, which is all that a frame in flight needs.
    bool send(const Frame &frame) const;

    // Whether both ends belong to the same queue.
    bool same_queue(const FrameSender &other) const { return state_ == other.state_; }

private:
    friend std::pair<FrameSender, class FrameReceiver> make_frame_queue();
    explicit FrameSender(std::shared_ptr<detail::FrameQueueState> state);
    void release();
    std::shared_ptr<detail::FrameQueueState> state_;
};

// The receiving end, held by the session's writer alone. Dropping it makes every later send fail.
class FrameReceiver {
public:
    FrameReceiver(FrameReceiver &&other) noexcept = default;
    FrameReceiver &operator=(FrameReceiver &&other) noexcept;
    FrameReceiver(const FrameReceiver &) = delete;
    FrameReceiver &operator=(const FrameReceiver &) = delete;
    ~FrameReceiver();

    // The next frame in queueing order; nothing once the queue is closed and empty.
    // Must be awaited on one executor at a time.
    boost::asio::awaitable<std::optional<Frame>> next();

    // The writer's side, which waits without a task per wait. The next frame's JSON text,
    // when one is queued.
    std::optional<std::string> take_text();
    // Whether a frame is queued (and so the next take_text gives one).
    bool has_text() const;
    // Whether the queue is closed (every sender gone) and empty.
    bool finished() const;
    // When the queue is empty and open: remembers `wake`, which is cancelled on its own
    // executor by the next send or the last sender leaving, and gives true; the caller then
    // waits on it. False when there is no need to wait.
    bool wake_on_send(const std::shared_ptr<boost::asio::steady_timer> &wake);

private:
    friend std::pair<FrameSender, FrameReceiver> make_frame_queue();
    explicit FrameReceiver(std::shared_ptr<detail::FrameQueueState> state) : state_(std::move(state)) {}
    void close();
    std::shared_ptr<detail::FrameQueueState> state_;
};

std::pair<FrameSender, FrameReceiver> make_frame_queue();

}  // namespace sorvendale
