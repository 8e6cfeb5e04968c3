/*
 * Exercises two coroutine helpers: a change counter whose receivers wake when it moves, and a gate
 * that lets in one task at a time. The coroutines run on a RuntimeThread while the test thread
 * notifies, drops the sender or collects results. Every wait on a receiver has a time limit, so a
 * lost wake-up ends as an empty result and not as a hang.
 */
#include "desktop/change_signal.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "desktop/serial_gate.hpp"
#include "support/desktop_app.hpp"
#include "util/runtime.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

// changed() within the limit: true/false, or nothing when it was still waiting.
std::optional<bool> look(RuntimeThread &rt, ChangeReceiver &receiver, Duration limit = 100ms) {
    // Blocks the test thread until the coroutine ends, so an empty result costs the whole limit.
    return rt.run(with_timeout(limit, receiver.changed()));
}

TEST(ChangeSignal, SeveralChangesFoldIntoOneWakeUp) {
    RuntimeThread rt;
    ChangeSignal signal;
    ChangeReceiver receiver = signal.subscribe();
    EXPECT_EQ(look(rt, receiver), std::nullopt) << "nothing changed yet";
    for (int i = 0; i < 3; ++i) signal.notify();
    EXPECT_EQ(signal.value(), 3u);
    EXPECT_EQ(look(rt, receiver), true);
    EXPECT_EQ(look(rt, receiver), std::nullopt) << "the three changes were seen at once";
    signal.notify();
    EXPECT_EQ(look(rt, receiver), true) << "a cancelled look leaves the receiver usable";
}

TEST(ChangeSignal, OnlyChangesAfterTheSubscriptionCount) {
    RuntimeThread rt;
    ChangeSignal signal;
    signal.notify();
    ChangeReceiver receiver = signal.subscribe();
    EXPECT_EQ(look(rt, receiver), std::nullopt);
}

TEST(ChangeSignal, TheLastChangeFromAnotherThreadAlwaysWakes) {
    RuntimeThread rt;
    ChangeSignal signal;
    ChangeReceiver receiver = signal.subscribe();
    // Even rounds delay the notify, so the receiver is probably waiting by then; odd rounds let it
    // race with the start of the wait.
    for (int round = 0; round < 200; ++round) {
        auto waiting = asio::co_spawn(rt.io(), with_timeout(5s, receiver.changed()), asio::use_future);
        std::thread notifier([&] {
            if (round % 2 == 0) std::this_thread::sleep_for(100us);
            signal.notify();
        });
        notifier.join();
        ASSERT_EQ(waiting.get(), true) << "round " << round;
    }
}

TEST(ChangeSignal, DroppingTheSendingSideEndsTheReceivers) {
    RuntimeThread rt;
    auto signal = std::make_unique<ChangeSignal>();
    ChangeReceiver receiver = signal->subscribe();
    auto waiting = asio::co_spawn(rt.io(), with_timeout(5s, receiver.changed()), asio::use_future);
    // Gives the coroutine time to reach its wait before the sender goes away.
    std::this_thread::sleep_for(20ms);
    signal.reset();
    // false stands for a sender that is gone, unlike the empty result of a timeout.
    EXPECT_EQ(waiting.get(), false);
}

// The turn is a local, so it is held until after the "out" entry. The name is copied into the
// coroutine, but gate and trace are references and must outlive it.
asio::awaitable<void> hold_turn(SerialGate &gate, std::vector<std::string> &trace, std::string name,
                                Duration hold) {
    auto turn = co_await gate.enter();
    trace.push_back(name + " in");
    asio::steady_timer timer(co_await asio::this_coro::executor, hold);
    co_await timer.async_wait(asio::use_awaitable);
    trace.push_back(name + " out");
}

TEST(SerialGate, LetsOneTaskInAtATimeAndSkipsAWaiterThatGaveUp) {
    RuntimeThread rt;
    SerialGate gate;
    std::vector<std::string> trace;
    rt.run([&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto first = hold_turn(gate, trace, "a", 50ms);
        // Gives up after 10 ms while "a" holds the gate for 50 ms, so it leaves the queue without
        // entering, and "b" behind it must still get its turn.
        auto quitter = with_timeout(10ms, hold_turn(gate, trace, "quitter", 0ms));
        auto second = hold_turn(gate, trace, "b", 0ms);
        // The three coroutines start here, not where they were created, and run side by side.
        co_await (std::move(first) && std::move(quitter) && std::move(second));
    }());
    EXPECT_EQ(trace, (std::vector<std::string>{"a in", "a out", "b in", "b out"}));
}

}  // namespace
