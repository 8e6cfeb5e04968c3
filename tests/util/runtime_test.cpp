/*
 * Tests the coroutine helpers for stopping and limiting work: a tree of stop tokens, callbacks run
 * on cancellation, and waits bounded by a time, a token or both. Most tests create a runtime and
 * drive it from the test thread with run_to_completion or poll, so nothing posted to it runs
 * before that call. Losing branches use waits of seconds and winning ones milliseconds, so a
 * broken cancellation shows up as a wrong result or a missed 5 s bound.
 */
#include "util/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <chrono>
#include <thread>

using namespace sorvendale;
using namespace std::chrono_literals;

namespace {

// Gives v after d has passed. If the wait is cancelled, async_wait throws and no value is
// produced.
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
    // A child created after the cancellation starts out cancelled.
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
    // The token is a parameter, not a capture: parameters are copied into the coroutine frame,
    // whereas captures live in the temporary lambda object.
    run_to_completion(*io, [](StopToken t) -> asio::awaitable<void> {
        asio::steady_timer later(co_await asio::this_coro::executor, 20ms);
        co_await later.async_wait(asio::use_awaitable);
        t.cancel();
        co_return;
    }(token));
    // The first run has already cancelled the token, so this wait must finish without any further
    // event.
    run_to_completion(*io, token.cancelled());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(StopToken, CancelFromAnotherThreadWakesWaiter) {
    auto io = runtime();
    StopToken token;
    // The thread holds a copy of the token; cancelling the copy has to reach the waiter, because
    // copies share their state.
    std::thread canceller([token] {
        std::this_thread::sleep_for(50ms);
        token.child();  // touching the tree from another thread is fine too
        token.cancel();
    });
    auto r = run_to_completion(*io, until_stopped(token, after(10s, 1)));
    // Joined before token and io go out of scope; destroying a thread that is still joinable would
    // end the program.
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

// False means that the sleep was cut short, here by a token cancelled before it began.
TEST(SleepFor, StoppedEarly) {
    auto io = runtime();
    StopToken token;
    token.cancel();
    EXPECT_FALSE(run_to_completion(*io, sleep_for(10s, token)));
}

TEST(WithTimeout, ExceptionOfTheOperationIsRethrownAtOnce) {
    auto io = runtime();
    // The co_return is never reached, but it makes the lambda a coroutine, so the exception arises
    // when it is awaited and not when it is called.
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

namespace {

// Waits for `d`, or until cut off; `cut_off` tells which, once it has unwound.
asio::awaitable<int> wait_or_cut(Duration d, bool &cut_off) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    // as_tuple hands the error over as a value instead of throwing it, so the line below still
    // runs after a cancellation.
    auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    cut_off = ec == asio::error::operation_aborted;
    co_return 5;
}

}  // namespace

TEST(StopCallback, RunsOnceOnTheExecutorUnlessReleasedFirst) {
    struct Case {
        const char *name;
        bool cancel_before;  // the token is cancelled before the registration
        bool release;        // the registration is released before the cancellation
        int runs;
    };
    for (const Case c : {Case{"cancelled later", false, false, 1}, Case{"already cancelled", true, false, 1},
                         Case{"released first", false, true, 0}}) {
        auto io = runtime();
        StopToken token;
        if (c.cancel_before) token.cancel();
        int runs = 0;
        StopCallback registration = token.on_cancel(io->get_executor(), [&runs] { ++runs; });
        if (c.release) registration.release();
        token.cancel();
        // A repeated cancellation must not post the action a second time.
        token.cancel();
        EXPECT_EQ(runs, 0) << c.name << ": posted, never run inline";
        // poll runs the handlers that are ready and returns without waiting, so the action counts
        // here only if it has already been posted.
        io->poll();
        EXPECT_EQ(runs, c.runs) << c.name;
    }
}

TEST(StopCallback, DroppedBeforeThePostedActionRanItDoesNotRun) {
    auto io = runtime();
    StopToken token;
    int runs = 0;
    {
        // The inner scope destroys the registration after the action was posted but before poll
        // could run it; that must withdraw the action.
        StopCallback registration = token.on_cancel(io->get_executor(), [&runs] { ++runs; });
        token.cancel();
    }
    io->poll();
    EXPECT_EQ(runs, 0);
}

TEST(StopCallback, CancelFromAnotherThreadRunsTheActionOnTheRuntime) {
    auto io = runtime();
    StopToken token;
    std::thread::id ran_on;
    StopCallback registration =
        token.on_cancel(io->get_executor(), [&] { ran_on = std::this_thread::get_id(); });
    std::thread canceller([token] { token.cancel(); });
    canceller.join();
    // The cancelling thread has ended by now, so the recorded id can match only if the action ran
    // inside this poll.
    io->poll();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(BoundedWait, TellsWhatEndedItAndTheLoserHasUnwound) {
    struct Case {
        const char *name;
        Duration op;
        Duration limit;
        bool stop_before;
        bool stop_during;
        WaitEnd end;
    };
    for (const Case c : {Case{"operation first", 1ms, 10s, false, false, WaitEnd::Done},
                         Case{"limit first", 10s, 20ms, false, false, WaitEnd::TimedOut},
                         Case{"token first", 10s, 10s, false, true, WaitEnd::Stopped},
                         Case{"token already cancelled", 1ms, 10s, true, false, WaitEnd::Stopped}}) {
        auto io = runtime();
        StopToken token;
        if (c.stop_before) token.cancel();
        if (c.stop_during) {
            // The coroutine first runs when the runtime is driven below, so its 20 ms pass while
            // the bounded wait is in progress.
            asio::co_spawn(
                *io,
                [](StopToken t) -> asio::awaitable<void> {
                    co_await after(20ms, 0);
                    t.cancel();
                }(token),
                asio::detached);
        }
        bool cut_off = false;
        const auto start = std::chrono::steady_clock::now();
        const auto r = run_to_completion(*io, bounded_wait(wait_or_cut(c.op, cut_off), c.limit, token));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
        EXPECT_EQ(r.end, c.end) << c.name;
        EXPECT_EQ(r.value.has_value(), c.end == WaitEnd::Done) << c.name;
        if (r.value) {
            EXPECT_EQ(*r.value, 5) << c.name;
        }
        // Expected only where a running operation lost. With the token cancelled beforehand the
        // flag stays false, as no timer of the operation is aborted. Reading it right after the
        // run also shows that the loser had finished before the result was returned.
        EXPECT_EQ(cut_off, c.end != WaitEnd::Done && !c.stop_before) << c.name << ": cut off and unwound";
    }
}

TEST(BoundedWait, ExceptionOfTheOperationIsRethrown) {
    auto io = runtime();
    auto failing = []() -> asio::awaitable<int> {
        throw std::runtime_error("boom");
        co_return 0;
    };
    StopToken token;
    // An exception is passed on to the caller instead of being turned into one of the WaitEnd
    // values.
    EXPECT_THROW(run_to_completion(*io, bounded_wait(failing(), 10s, token)), std::runtime_error);
}
