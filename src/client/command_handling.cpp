#include "client/command_handling.hpp"

#include <cstdint>

#include "util/log.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

bool expired(std::int64_t expires_at) {
    const auto now_seconds = static_cast<std::int64_t>(now_millis() / 1000);
    return expires_at > 0 && expires_at < now_seconds;
}

asio::awaitable<void> handle_steps(Frame frame, BridgeStatePtr state, FrameSender sender,
                                   StopToken session_token, Duration delivery_limit) {
    const std::string &id = frame.id;
    Frame ack = new_frame("ack");
    ack.id = id;
    sender.send(std::move(ack));

    if (!remember_command_id(*state, id)) co_return;

    if (frame.command != "sms.send") {
        send_status(id, sender, "failed", "unsupported_command");
        co_return;
    }
    if (expired(frame.expires_at)) {
        send_status(id, sender, "failed", "expired");
        co_return;
    }
    if (frame.approval == "device") {
        send_status(id, sender, "rejected", "approval_unsupported");
        co_return;
    }
    if (!frame.params || !validate_send_params(*frame.params)) {
        send_status(id, sender, "failed", "invalid_params");
        co_return;
    }
    send_status(id, sender, "sending", "");

    auto delivered =
        co_await with_timeout(delivery_limit, send_text(state->driver, frame.params->to, frame.params->body));
    // A delivery cut off by the session's end may still come back with a value; it is not reported.
    if (session_token.is_cancelled()) co_return;
    if (!delivered) {
        log_line("send " + id + " failed: timed out");
        send_status(id, sender, "failed", "timed out");
    } else if (!*delivered) {
        log_line("send " + id + " failed: " + delivered->error());
        send_status(id, sender, "failed", truncate_text(delivered->error(), k_status_error_limit));
    } else {
        log_line("sent " + id);
        send_status(id, sender, "sent", "");
    }
}

}  // namespace

void send_status(const std::string &id, const FrameSender &sender, std::string_view status,
                 std::string_view error) {
    Frame frame = new_frame("status");
    frame.id = id;
    frame.status = std::string(status);
    frame.error = std::string(error);
    sender.send(std::move(frame));
}

asio::awaitable<void> handle_command(Frame frame, BridgeStatePtr bridge_state, FrameSender sender,
                                     StopToken session_token, Duration delivery_limit) {
    StopToken token = session_token;
    co_await until_stopped(token, handle_steps(std::move(frame), std::move(bridge_state), std::move(sender),
                                               std::move(session_token), delivery_limit));
}

}  // namespace sorvendale
