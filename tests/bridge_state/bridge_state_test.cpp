/*
 * Checks the state shared by a bridge's sessions: a bounded memory of command ids and a slot for
 * the current session's frame sender. Ids leave the memory in the order they arrived, and a repeat
 * does not renew its place. Fields are read through lock_bridge_state, changes go through the free
 * functions.
 */
#include "bridge_state/bridge_state.hpp"

#include <gtest/gtest.h>

using namespace sorvendale;

namespace {

BridgeStatePtr fresh_state() { return make_bridge_state(Driver{}, "https://h", "dd", nullptr); }

}  // namespace

TEST(BridgeState, NewStateHasNoSenderAndNoIds) {
    auto state = fresh_state();
    auto inner = lock_bridge_state(*state);
    EXPECT_FALSE(inner->sender.has_value());
    EXPECT_TRUE(inner->recent_ids.empty());
    EXPECT_EQ(inner->recent_limit, 500u);
}

TEST(BridgeState, RepeatIsRefusedAndDoesNotMoveToTheBack) {
    auto state = fresh_state();
    EXPECT_TRUE(remember_command_id(*state, "first"));
    EXPECT_FALSE(remember_command_id(*state, "first"));
    // With "first" this makes exactly 500 ids, so the memory is full and nothing has been pushed
    // out yet.
    for (int i = 0; i < 499; ++i) ASSERT_TRUE(remember_command_id(*state, "id" + std::to_string(i)));
    // The repeat did not refresh "first": one more new id pushes it out.
    EXPECT_FALSE(remember_command_id(*state, "first"));
    EXPECT_TRUE(remember_command_id(*state, "one-more"));
    // Accepted as new, which pushes out "id0" and keeps the size at 500.
    EXPECT_TRUE(remember_command_id(*state, "first"));
    auto inner = lock_bridge_state(*state);
    EXPECT_EQ(inner->recent_order.size(), 500u);
    EXPECT_EQ(inner->recent_ids.size(), 500u);
}

TEST(BridgeState, SenderSlotHoldsOneQueue) {
    auto state = fresh_state();
    auto [sender, receiver] = make_frame_queue();
    set_session_sender(*state, sender);
    set_session_sender(*state, sender);
    {
        // The block ends this locked view before the slot is changed again.
        auto inner = lock_bridge_state(*state);
        ASSERT_TRUE(inner->sender.has_value());
        EXPECT_TRUE(inner->sender->same_queue(sender));
    }
    set_session_sender(*state, std::nullopt);
    EXPECT_FALSE(lock_bridge_state(*state)->sender.has_value());
}
