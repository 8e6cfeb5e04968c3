#pragma once
// The tasks that run beside a device session's read loop.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "bridge_state/frame_queue.hpp"
#include "net/websocket.hpp"
#include "util/runtime.hpp"
#include "util/stop_token.hpp"

namespace sorvendale {

// The only writer of protocol frames: sends each queued frame as one text message within
// `write_limit`. Leaves on the token's cancellation, a closed and empty queue, or a failed or
// overdue write; then cancels the session and, unless a write was cut off by the limit, sends a
// Close without code once `reader_done` has fired.
asio::awaitable<void> write_frames(std::shared_ptr<WebSocketConnection> connection, FrameReceiver frames,
                                   StopToken session_token, StopToken reader_done, Duration write_limit);

// Queues a "ping" every `interval`, the first one `interval` after the start, until the token
// fires or the queue is closed.
asio::awaitable<void> keep_alive(StopToken session_token, FrameSender sender, Duration interval);

}  // namespace sorvendale
