#include "client/session_tasks.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/frame.hpp"

namespace sorvendale {

asio::awaitable<void> write_frames(std::shared_ptr<WebSocketConnection> connection, FrameReceiver frames,
                                   StopToken session_token, StopToken reader_done, Duration write_limit) {
    bool cut_off = false;
    for (;;) {
        auto next = co_await until_stopped(session_token, frames.next());
        if (!next || !*next) break;
        auto written = co_await with_timeout(write_limit, connection->write_text(frame_to_json(**next)));
        if (!written) cut_off = true;
        if (!written || !*written) break;
    }
    session_token.cancel();
    { FrameReceiver closed = std::move(frames); }
    // A write cut off in the middle of a frame leaves no place to put a Close after.
    if (cut_off) co_return;
    // The read loop may still be answering a ping or a Close of the server; let it finish.
    co_await reader_done.cancelled();
    co_await connection->send_close();
}

asio::awaitable<void> keep_alive(StopToken session_token, FrameSender sender, Duration interval) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto tick = std::chrono::steady_clock::now();
    for (;;) {
        tick += interval;
        timer.expires_at(tick);
        if (!co_await until_stopped(session_token, timer.async_wait(asio::use_awaitable))) co_return;
        if (!sender.send(new_frame("ping"))) co_return;
    }
}

}  // namespace sorvendale
