/*
 * Raises a real SIGINT in the test process and checks that watch_ctrl_c turns it into a cancelled
 * token.
 */
#include "platform/ctrl_c.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <csignal>

#include "util/runtime.hpp"

using namespace sorvendale;
using namespace std::chrono_literals;

namespace {

TEST(WatchCtrlC, CancelsTheTokenOnInterruptAndKeepsTheProcess) {
    auto io = runtime();
    StopToken stop;
    asio::co_spawn(*io, watch_ctrl_c(stop), asio::detached);
    const bool cancelled = run_to_completion(*io, [](StopToken stop) -> asio::awaitable<bool> {
        // Let the watcher start listening first.
        asio::steady_timer settle(co_await asio::this_coro::executor, 20ms);
        co_await settle.async_wait(asio::use_awaitable);
        EXPECT_FALSE(stop.is_cancelled());
        // If the watcher were not listening yet, the signal's default action would end the whole
        // test program, hence the wait above.
        std::raise(SIGINT);
        co_return co_await with_timeout(5s, stop.cancelled());
    }(stop));
    EXPECT_TRUE(cancelled);
}

}  // namespace
