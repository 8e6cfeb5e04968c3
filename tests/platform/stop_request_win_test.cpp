#include "platform/stop_request_win.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/stop_request.hpp"
#include "util/runtime.hpp"

using namespace sorvendale;
using namespace std::chrono_literals;

namespace {

// Runs `io` until `done` holds, for at most 10 s.
template <class Done>
bool run_until(asio::io_context &io, Done done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        io.run_for(10ms);
    }
    return true;
}

asio::awaitable<void> wait_and_count(std::shared_ptr<int> woken) {
    co_await platform::next_stop_request();
    ++*woken;
}

TEST(StopRequestWin, ConsoleEventsWakeEveryWait) {
    const struct {
        const char *label;
        DWORD event;
        bool ends_the_process;  // Windows ends it once the handler returns
    } cases[] = {
        {"Ctrl-C", CTRL_C_EVENT, false},
        {"console closed", CTRL_CLOSE_EVENT, true},
        {"sign-out", CTRL_LOGOFF_EVENT, true},
        {"shutdown", CTRL_SHUTDOWN_EVENT, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        auto io = runtime();
        auto woken = std::make_shared<int>(0);
        for (int i = 0; i < 2; ++i) asio::co_spawn(*io, wait_and_count(woken), asio::detached);
        io->run_for(50ms);
        ASSERT_EQ(*woken, 0);

        // Windows calls the handler on a thread of its own.
        auto returned = std::make_shared<std::atomic<int>>(-1);
        std::thread([event = c.event, returned] {
            *returned = platform::console_stop_handler(event);
        }).detach();
        EXPECT_TRUE(run_until(*io, [&] { return *woken == 2; }));
        if (c.ends_the_process) {
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(*returned, -1) << "the handler holds the process while the program stops";
        } else {
            EXPECT_TRUE(run_until(*io, [&] { return *returned != -1; }));
            EXPECT_EQ(*returned, TRUE) << "handled: the process goes on";
        }
    }
}

TEST(StopRequestWin, CtrlBreakIsLeftToTheNextHandler) {
    auto io = runtime();
    auto woken = std::make_shared<int>(0);
    asio::co_spawn(*io, wait_and_count(woken), asio::detached);
    io->run_for(50ms);
    EXPECT_EQ(platform::console_stop_handler(CTRL_BREAK_EVENT), FALSE);
    io->run_for(100ms);
    EXPECT_EQ(*woken, 0);
}

TEST(StopRequestWin, AFinishedOrDroppedWaitIsNotWokenLater) {
    auto io = runtime();
    auto woken = std::make_shared<int>(0);
    asio::co_spawn(*io, wait_and_count(woken), asio::detached);
    io->run_for(50ms);
    EXPECT_EQ(platform::console_stop_handler(CTRL_C_EVENT), TRUE);
    ASSERT_TRUE(run_until(*io, [&] { return *woken == 1; }));
    // A second Ctrl-C with nobody waiting is still taken by the handler.
    EXPECT_EQ(platform::console_stop_handler(CTRL_C_EVENT), TRUE);
    io->run_for(50ms);
    EXPECT_EQ(*woken, 1);
}

}  // namespace
