/*
 * Checks the queue that carries events from any thread to the tray's loop. Proxies put events in,
 * and the loop's side takes them out in batches, either at once or by waiting. An attached
 * callback tells the loop that a batch has begun. Proxies can outlive the queue, so sending after
 * it has closed or gone must do nothing.
 */
#include "desktop/tray_events.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace sorvendale;

namespace {

// Turns events into text so that a batch can be compared in one go. The prefix keeps the menu item
// "quit" apart from the Quit event: "menu quit" against "quit".
std::vector<std::string> describe(const std::vector<UserEvent> &events) {
    std::vector<std::string> out;
    for (const auto &e : events) {
        switch (e.kind) {
            case UserEvent::Kind::Refresh:
                out.push_back("refresh");
                break;
            case UserEvent::Kind::Menu:
                out.push_back("menu " + e.menu_id);
                break;
            case UserEvent::Kind::Quit:
                out.push_back("quit");
                break;
        }
    }
    return out;
}

}  // namespace

// No callback is attached here, so events must be kept without one.
TEST(TrayEvents, EventsSentBeforeTheLoopWaitInOrder) {
    TrayEvents events;
    const TrayProxy proxy = events.proxy();
    proxy.send(UserEvent::refresh());
    proxy.send(UserEvent::menu("quit"));
    proxy.send(UserEvent::quit());
    EXPECT_EQ(describe(events.take()), (std::vector<std::string>{"refresh", "menu quit", "quit"}));
    EXPECT_TRUE(events.take().empty());
}

// Only the first send into an empty queue wakes the loop. Taking the batch arms it again, so the
// third send brings the count to 2.
TEST(TrayEvents, OneWakeUpPerBatch) {
    TrayEvents events;
    int wakes = 0;
    events.attach([&] { ++wakes; });
    const TrayProxy proxy = events.proxy();
    proxy.send(UserEvent::refresh());
    proxy.send(UserEvent::refresh());
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(events.take().size(), 2u);
    proxy.send(UserEvent::quit());
    EXPECT_EQ(wakes, 2);
}

TEST(TrayEvents, SendsAfterCloseAreIgnored) {
    int wakes = 0;
    // Declared outside the block so that the proxy is still there after its queue has been
    // destroyed.
    std::optional<TrayProxy> proxy;
    {
        TrayEvents events;
        events.attach([&] { ++wakes; });
        proxy = events.proxy();
        events.close();
        proxy->send(UserEvent::refresh());
        EXPECT_TRUE(events.take().empty());
    }
    proxy->send(UserEvent::quit());  // the loop's side is gone altogether
    EXPECT_EQ(wakes, 0);
}

// One wait may return several events, so sizes are added up until all 4 * 250 = 1000 have arrived.
// A lost event would show as a hang, not as a failed comparison.
TEST(TrayEvents, SendsFromOtherThreadsAllArrive) {
    TrayEvents events;
    constexpr std::size_t threads = 4, each = 250;
    std::vector<std::thread> senders;
    senders.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        senders.emplace_back([proxy = events.proxy()] {
            for (std::size_t i = 0; i < each; ++i) proxy.send(UserEvent::refresh());
        });
    }
    std::size_t received = 0;
    while (received < threads * each) received += events.wait_take().size();
    for (auto &s : senders) s.join();
    EXPECT_EQ(received, threads * each);
}
