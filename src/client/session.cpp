/*
 * Runs one connection: it parses the address, opens the WebSocket and then splits the work. The
 * writer task drains the frame queue, the keep-alive task puts pings into it, and the calling
 * coroutine reads and dispatches. Answers go through the same queue, so frames are not written
 * from two places. The session token, which the writer cancels too when it leaves, stops all
 * three; `reader_done` tells the writer that the reading is over and a Close may follow.
 * Connection problems come back as the reason in SessionEnd.
 */
#include "client/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <utility>

#include "bridge_state/frame_queue.hpp"
#include "client/challenge.hpp"
#include "client/session_tasks.hpp"
#include "net/url.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

void strip_trailing_slashes(std::string &text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
}

Frame hello_frame(const BridgeState &state, std::string signature) {
    Frame hello = new_frame("hello");
    hello.device_id = state.device_id;
    hello.signature = std::move(signature);
    hello.app_version = SORVENDALE_VERSION;
    hello.capabilities = {"sms.send"};
    return hello;
}

// A Close with code 1000 and reason "bye" reads "closed: 1000 bye"; one without a code is just
// "closed".
std::string close_text(const WebSocketMessage &message) {
    if (!message.close_code) return "closed";
    return "closed: " + std::to_string(*message.close_code) + " " + message.close_reason;
}

// Reads and dispatches messages until one of them, or the token, ends the session; gives the
// reason.
asio::awaitable<std::string> read_loop(WebSocketConnection &connection, const BridgeStatePtr &state,
                                       const FrameSender &sender, const StopToken &session_token,
                                       const SessionOptions &options, bool &ready_reached) {
    const auto executor = co_await asio::this_coro::executor;
    // The token cuts off the read in progress: one registration for the whole loop.
    StopCallback on_stop = session_token.on_cancel(executor, [&connection] { connection.cancel_read(); });
    for (;;) {
        // Covers a token that fired while a message was being dispatched, when there was no read
        // to cut off.
        if (session_token.is_cancelled()) co_return "connection closed";
        WebSocketMessage message = co_await connection.read();
        // A writer that failed fails the stream's read too; the token, cancelled first, decides.
        if (session_token.is_cancelled()) co_return "connection closed";
        std::string text;
        switch (message.kind) {
            case WebSocketMessage::Kind::Failed:
                co_return std::move(message.data);
            case WebSocketMessage::Kind::Close:
                co_return close_text(message);
            case WebSocketMessage::Kind::Text:
                text = std::move(message.data);
                break;
            case WebSocketMessage::Kind::Binary:
                // Binary messages are treated as text, with invalid UTF-8 made printable first, so
                // both kinds go through the same parser.
                text = utf8_lossy(message.data);
                break;
        }
        auto frame = frame_from_json(text);
        // Text that is no valid frame is skipped and the session goes on, just as with a frame of
        // unknown type.
        if (!frame) continue;

        // A reference into the frame: the command branch moves the frame away, so `type` must not
        // be read after that.
        const std::string &type = frame->type;
        if (type == "challenge") {
            // The hello goes out only as the answer to a challenge, because its signature covers
            // the nonce and the device id. A later challenge in the same session is answered the
            // same way.
            if (!state->signing_key) co_return "signing failed";
            auto signature = challenge_signature(*state->signing_key, frame->nonce, state->device_id);
            if (!signature) co_return "signing failed";
            sender.send(hello_frame(*state, std::move(*signature)));
        } else if (type == "ready") {
            // Written through the caller's reference, so it stays true whatever ends the session
            // afterwards.
            ready_reached = true;
            // Publishes the sender in the shared state; run_session withdraws it once this loop
            // has ended.
            set_session_sender(*state, sender);
            log_line("connected to " + state->server + " as " + state->device_id + " (driver " +
                     std::string(state->driver.name()) + ")");
        } else if (type == "ping") {
            sender.send(new_frame("pong"));
        } else if (type == "error") {
            if (frame->code == "device_revoked") co_return k_device_removed_text;
            co_return "server error " + frame->code + ": " + frame->message;
        } else if (type == "command") {
            // Each command runs as its own coroutine, so that a slow delivery does not keep the
            // loop from answering pings or noticing a Close. An exception in it is logged and does
            // not end the session.
            asio::co_spawn(
                executor,
                handle_command(std::move(*frame), state, sender, session_token, options.delivery_limit),
                [](const std::exception_ptr &e) { log_task_failure("command handling", e); });
        }
    }
}

}  // namespace

asio::awaitable<SessionEnd> run_session(BridgeStatePtr state, const StopToken &run_token) {
    co_return co_await run_session(std::move(state), run_token, SessionOptions{});
}

asio::awaitable<SessionEnd> run_session(BridgeStatePtr state, const StopToken &run_token,
                                        SessionOptions options) {
    // A copy, so that nothing refers to the caller's token after the first suspension.
    const StopToken run = run_token;  // NOLINT(performance-unnecessary-copy-initialization)
    SessionEnd end;

    std::string server = state->server;
    strip_trailing_slashes(server);
    auto url = parse_url(server);
    if (!url) {
        end.reason = url.error();
        co_return end;
    }
    // The path is stripped again after parsing: a path of "/" would otherwise give
    // "//v1/device/ws". A server under "/base/" ends up at "/base/v1/device/ws".
    strip_trailing_slashes(url->path);
    url->path += "/v1/device/ws";
    auto opened = co_await open_websocket(std::move(*url), k_session_message_limit,
                                          WebSocketOptions{options.handshake_limit, options.connect});
    if (!opened) {
        end.reason = opened.error();
        co_return end;
    }

    // Shared with the writer, which sends its Close after the read loop has ended and possibly
    // after this coroutine has returned.
    auto connection = std::make_shared<WebSocketConnection>(std::move(*opened));
    auto queue = make_frame_queue();
    FrameSender sender = std::move(queue.first);
    // A child of the run token, so stopping the run also ends this session.
    const StopToken session_token = run.child();
    std::optional<StopDropGuard> drop_guard(std::in_place, session_token);
    // Fires when the read loop is over, also when this task is dropped before its end.
    const StopToken reader_done;
    // Declared after `drop_guard` and therefore destroyed before it: a dropped task fires the two
    // tokens in the same order as the normal ending below.
    StopDropGuard reader_guard(reader_done);

    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(
        executor,
        write_frames(connection, std::move(queue.second), session_token, reader_done, options.write_limit),
        [](const std::exception_ptr &e) { log_task_failure("session writer", e); });
    asio::co_spawn(executor, keep_alive(session_token, sender, options.ping_interval),
                   [](const std::exception_ptr &e) { log_task_failure("keep-alive", e); });

    end.reason = co_await read_loop(*connection, state, sender, session_token, options, end.ready_reached);
    // Comes before the session is cancelled: the writer waits for this token before its Close, so
    // it does not write one while the read loop still uses the connection.
    reader_done.cancel();

    // Done on every way out of the loop, also when "ready" never came, so the state does not keep
    // the sender of a finished session.
    set_session_sender(*state, std::nullopt);
    // Cancels the session token, which wakes a writer idling on an empty queue and ends the
    // keep-alive task.
    drop_guard.reset();
    connection.reset();
    co_return end;
}

}  // namespace sorvendale
