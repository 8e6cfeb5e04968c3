#include "client/session_tasks.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/frame.hpp"

namespace sorvendale {

asio::awaitable<void> write_frames(std::shared_ptr<WebSocketConnection> connection, FrameReceiver frames,
                                   StopToken session_token, StopToken reader_done, Duration write_limit) {
    const auto executor = co_await asio::this_coro::executor;
    // Woken by a send, the last sender leaving, or the token; each wake is checked again.
    auto wake = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    StopCallback on_stop = session_token.on_cancel(executor, [wake] { wake->cancel(); });
    bool cut_off = false;
    // Frames queued together may leave in one system call, each a whole message; a frame kept
    // back for the next one is always followed by it, so the token is not looked at between.
    bool kept_back = false;
    while (kept_back || !session_token.is_cancelled()) {
        if (auto text = frames.take_text()) {
            kept_back = frames.has_text();
            const WriteEnd written = co_await connection->write_text(*text, write_limit, kept_back);
            if (written == WriteEnd::Written) continue;
            cut_off = written == WriteEnd::TimedOut;
            break;
        }
        if (frames.finished()) break;
        if (frames.wake_on_send(wake)) co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    on_stop.release();
    session_token.cancel();
    { FrameReceiver closed = std::move(frames); }
    // A write cut off in the middle of a frame leaves no place to put a Close after.
    if (cut_off) co_return;
    // The read loop may still be answering a ping or a Close of the server; let it finish.
    co_await reader_done.cancelled();
    co_await connection->send_close();
}

asio::awaitable<void> keep_alive(StopToken session_token, FrameSender sender, Duration interval) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    StopCallback on_stop = session_token.on_cancel(executor, [&timer] { timer.cancel(); });
    auto tick = std::chrono::steady_clock::now();
    for (;;) {
        tick += interval;
        timer.expires_at(tick);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (session_token.is_cancelled()) co_return;
        if (!sender.send(new_frame("ping"))) co_return;
    }
}

}  // namespace sorvendale
