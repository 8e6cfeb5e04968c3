/*
 * Provides the single-threaded I/O context and a stoppable sleep that races a timer against a
 * token.
 */
#include "util/runtime.hpp"

namespace sorvendale {

std::unique_ptr<asio::io_context> runtime() { return std::make_unique<asio::io_context>(1); }

asio::awaitable<bool> sleep_for(Duration delay, const StopToken &stop) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    auto r = co_await (timer.async_wait(asio::use_awaitable) || stop.cancelled());
    // Index 0 is the timer branch, so a stop gives false.
    co_return r.index() == 0;
}

}  // namespace sorvendale
