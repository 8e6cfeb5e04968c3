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

}  // namespace

void send_status(const std::string &id, const FrameSender &sender, std::string_view status,
                 std::string_view error) {
    Frame frame = new_frame("status");
    frame.id = id;
    frame.status = std::string(status);
    frame.error = std::string(error);
    sender.send(frame);
}

namespace {

// Steps before the delivery, none of which waits: the ack, the repeat test and the checks.
// True when the command is to be delivered.
bool accept_command(const Frame &frame, BridgeState &state, const FrameSender &sender) {
    const std::string &id = frame.id;
    Frame ack = new_frame("ack");
    ack.id = id;
    sender.send(ack);

    if (!remember_command_id(state, id)) return false;

    if (frame.command != "sms.send") {
        send_status(id, sender, "failed", "unsupported_command");
        return false;
    }
    if (expired(frame.expires_at)) {
        send_status(id, sender, "failed", "expired");
        return false;
    }
    if (frame.approval == "device") {
        send_status(id, sender, "rejected", "approval_unsupported");
        return false;
    }
    if (!frame.params || !validate_send_params(*frame.params)) {
        send_status(id, sender, "failed", "invalid_params");
        return false;
    }
    send_status(id, sender, "sending", "");
    return true;
}

}  // namespace

// The one wait, the delivery, is bounded by the session token as well as the limit.
asio::awaitable<void> handle_command(Frame frame, BridgeStatePtr state, FrameSender sender,
                                     StopToken session_token, Duration delivery_limit) {
    if (!accept_command(frame, *state, sender)) co_return;
    const std::string &id = frame.id;
    auto delivered = co_await bounded_wait(send_text(state->driver, frame.params->to, frame.params->body),
                                           delivery_limit, session_token);
    // The session's end abandons the delivery; a delivery that came back meanwhile is not
    // reported either.
    if (delivered.end == WaitEnd::Stopped || session_token.is_cancelled()) co_return;
    if (delivered.end == WaitEnd::TimedOut) {
        log_line("send " + id + " failed: timed out");
        send_status(id, sender, "failed", "timed out");
    } else if (!*delivered.value) {
        log_line("send " + id + " failed: " + delivered.value->error());
        send_status(id, sender, "failed", truncate_text(delivered.value->error(), k_status_error_limit));
    } else {
        log_line("sent " + id);
        send_status(id, sender, "sent", "");
    }
}

}  // namespace sorvendale
