#include "platform/ctrl_c.hpp"

#include <exception>

#include "platform/stop_request.hpp"
#include "util/runtime.hpp"

namespace sorvendale {

asio::awaitable<void> watch_ctrl_c(StopToken stop) {
    // A listener that cannot be set up cancels the token as a Ctrl-C would.
    try {
        co_await platform::next_stop_request();
    } catch (const std::exception &) {
    }
    stop.cancel();
}

}  // namespace sorvendale
