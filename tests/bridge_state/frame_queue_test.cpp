/*
 * Checks the queue that carries frames from any number of senders to one receiver. Copies of a
 * sender feed the same queue, and next() gives an empty optional once all senders are gone and the
 * queued frames are read. Sending reports false when the receiver no longer exists.
 */
#include "bridge_state/frame_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "util/runtime.hpp"

using namespace sorvendale;
using namespace std::chrono_literals;

namespace {

Frame typed(const char *type) { return new_frame(type); }

}  // namespace

TEST(FrameQueue, FramesComeInQueueingOrderFromEverySender) {
    auto io = runtime();
    auto [sender, receiver] = make_frame_queue();
    FrameSender clone = sender;
    EXPECT_TRUE(sender.send(typed("ack")));
    EXPECT_TRUE(clone.send(typed("status")));
    EXPECT_TRUE(sender.send(typed("ping")));
    for (const char *want : {"ack", "status", "ping"}) {
        auto f = run_to_completion(*io, receiver.next());
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->type, want);
    }
}

TEST(FrameQueue, ClosesForTheReceiverWhenEverySenderIsGone) {
    auto io = runtime();
    auto [sender, receiver] = make_frame_queue();
    {
        // Both the copy and the moved-to sender die with this block, leaving no sender. The frame
        // queued before that must still arrive.
        FrameSender clone = sender;
        clone.send(typed("pong"));
        FrameSender gone = std::move(sender);
    }
    auto first = run_to_completion(*io, receiver.next());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->type, "pong");
    EXPECT_FALSE(run_to_completion(*io, receiver.next()).has_value());
}

TEST(FrameQueue, SendAfterTheReceiverEndedIsDropped) {
    auto [sender, receiver] = make_frame_queue();
    { FrameReceiver gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(typed("status")));
}

TEST(FrameQueue, SendFromAnotherThreadWakesTheWaitingReceiver) {
    auto io = runtime();
    auto [sender, receiver] = make_frame_queue();
    // The thread sends late, so that the receiver is normally already waiting.
    std::thread t([s = sender] {
        std::this_thread::sleep_for(30ms);
        s.send(new_frame("hello"));
    });
    // The outer optional is empty on a time-out, the inner one when the queue has closed. The
    // limit keeps a lost wake-up from hanging the test.
    auto f = run_to_completion(*io, with_timeout(5s, receiver.next()));
    t.join();
    ASSERT_TRUE(f.has_value() && f->has_value());
    EXPECT_EQ((*f)->type, "hello");
}

TEST(FrameQueue, WaitingReceiverCanBeRacedAgainstATimeLimit) {
    auto io = runtime();
    auto [sender, receiver] = make_frame_queue();
    auto r = run_to_completion(*io, with_timeout(20ms, receiver.next()));
    EXPECT_FALSE(r.has_value());
    // The abandoned wait must not swallow a frame that arrives later.
    sender.send(typed("ping"));
    auto f = run_to_completion(*io, receiver.next());
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->type, "ping");
}
