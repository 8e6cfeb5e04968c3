#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "util/runtime.hpp"

using namespace sorvendale;
using namespace std::chrono_literals;

namespace {

asio::awaitable<int> after(Duration d, int v) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
    co_return v;
}

}  // namespace

TEST(StopToken, ChildIsCancelledWithParent) {
    StopToken parent;
    StopToken child = parent.child();
    StopToken grandchild = child.child();
    EXPECT_FALSE(grandchild.is_cancelled());
    parent.cancel();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(grandchild.is_cancelled());
    EXPECT_TRUE(parent.child().is_cancelled());
}

TEST(StopToken, CancellingChildLeavesParent) {
    StopToken parent;
    parent.child().cancel();
    EXPECT_FALSE(parent.is_cancelled());
}

TEST(StopToken, CancelledWaitWakesAtOnce) {
    auto io = runtime();
    StopToken token;
    const auto start = std::chrono::steady_clock::now();
    run_to_completion(*io, [](StopToken t) -> asio::awaitable<void> {
        asio::steady_timer later(co_await asio::this_coro::executor, 20ms);
        co_await later.async_wait(asio::use_awaitable);
        t.cancel();
        co_return;
    }(token));
    run_to_completion(*io, token.cancelled());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(StopToken, CancelFromAnotherThreadWakesWaiter) {
    auto io = runtime();
    StopToken token;
    std::thread canceller([token] {
        std::this_thread::sleep_for(50ms);
        token.child();  // touching the tree from another thread is fine too
        token.cancel();
    });
    auto r = run_to_completion(*io, until_stopped(token, after(10s, 1)));
    canceller.join();
    EXPECT_FALSE(r.has_value());
}

TEST(WithTimeout, LimitWins) {
    auto io = runtime();
    auto r = run_to_completion(*io, with_timeout(20ms, after(5s, 7)));
    EXPECT_FALSE(r.has_value());
}

TEST(WithTimeout, OperationWins) {
    auto io = runtime();
    auto r = run_to_completion(*io, with_timeout(5s, after(1ms, 7)));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 7);
}

TEST(SleepFor, StoppedEarly) {
    auto io = runtime();
    StopToken token;
    token.cancel();
    EXPECT_FALSE(run_to_completion(*io, sleep_for(10s, token)));
}

TEST(WithTimeout, ExceptionOfTheOperationIsRethrownAtOnce) {
    auto io = runtime();
    auto failing = []() -> asio::awaitable<int> {
        throw std::runtime_error("boom");
        co_return 0;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(run_to_completion(*io, with_timeout(10s, failing())), std::runtime_error);
    StopToken token;
    EXPECT_THROW(run_to_completion(*io, until_stopped(token, failing())), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the 10 s limit was waited out";
}
