#include "platform/ctrl_c.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>

#include "util/runtime.hpp"

namespace sorvendale {

asio::awaitable<void> watch_ctrl_c(StopToken stop) {
    // A listener that cannot be set up cancels the token as a Ctrl-C would.
    try {
        asio::signal_set signals(co_await asio::this_coro::executor, SIGINT);
        co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
    } catch (const std::exception &) {
    }
    stop.cancel();
}

}  // namespace sorvendale
