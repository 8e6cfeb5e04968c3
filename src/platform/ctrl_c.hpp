#pragma once
// Ctrl-C as a cancellation of a stop token.

#include <boost/asio/awaitable.hpp>

#include "util/stop_token.hpp"

namespace sorvendale {

// Cancels `stop` on Ctrl-C, then ends.
boost::asio::awaitable<void> watch_ctrl_c(StopToken stop);

}  // namespace sorvendale
