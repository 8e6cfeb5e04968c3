#pragma once
// One "sms.send" command from the server: acknowledged at once, refused when repeated, checked,
// delivered through the run's driver under a time limit, with its progress reported as "status"
// frames on the session's queue.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "bridge_state/bridge_state.hpp"
#include "protocol/frame.hpp"
#include "util/runtime.hpp"
#include "util/stop_token.hpp"

namespace sorvendale {

inline constexpr Duration k_delivery_limit = std::chrono::seconds(60);
// The largest "error" detail of a failed delivery, in bytes.
inline constexpr std::size_t k_status_error_limit = 190;

// Queues a "status" frame; dropped without a word when the queue is closed.
void send_status(const std::string &id, const FrameSender &sender, std::string_view status,
                 std::string_view error);

// The task body for one received "command" frame. Watches `session_token` throughout: once
// that fires, nothing more is queued or logged and a running delivery is abandoned (its
// program stopped). `delivery_limit` bounds the delivery; tests shorten it.
asio::awaitable<void> handle_command(Frame frame, BridgeStatePtr bridge_state, FrameSender sender,
                                     StopToken session_token, Duration delivery_limit = k_delivery_limit);

}  // namespace sorvendale
