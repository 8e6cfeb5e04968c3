#pragma once
// Ctrl-C and the other requests to stop the program as a cancellation of a stop token.

#include <boost/asio/awaitable.hpp>

#include "util/stop_token.hpp"

namespace sorvendale {

// Cancels `stop` on Ctrl-C or another request to stop the program (SIGTERM, SIGHUP; on Windows
// also closing the console, sign-out, shutdown), then ends. Later requests leave the stop orderly.
boost::asio::awaitable<void> watch_ctrl_c(StopToken stop);

}  // namespace sorvendale
