/*
 * Builds the state shared by a run and changes its mutable part, taking the lock for each change.
 */
#include "bridge_state/bridge_state.hpp"

namespace sorvendale {

BridgeStatePtr make_bridge_state(Driver driver, std::string server, std::string device_id,
                                 std::shared_ptr<const SigningKey> signing_key) {
    auto state = std::make_shared<BridgeState>();
    state->driver = std::move(driver);
    state->server = std::move(server);
    state->device_id = std::move(device_id);
    state->signing_key = std::move(signing_key);
    return state;
}

void set_session_sender(BridgeState &state, std::optional<FrameSender> sender) {
    // Declared outside the block to outlive the lock: releasing a queue's last sender takes that
    // queue's mutex and may wake its receiver.
    std::optional<FrameSender> previous;
    {
        auto inner = lock_bridge_state(state);
        previous = std::move(inner->sender);
        inner->sender = std::move(sender);
    }
    // `previous` is released here, outside the lock.
}

bool remember_command_id(BridgeState &state, const std::string &id) {
    auto inner = lock_bridge_state(state);
    // A repeat leaves the order untouched, so it does not extend the id's stay.
    if (!inner->recent_ids.insert(id).second) return false;
    inner->recent_order.push_back(id);
    // With the limit of 500, the 501st id pushes out the first, which would then count as new
    // again.
    if (inner->recent_order.size() > inner->recent_limit) {
        inner->recent_ids.erase(inner->recent_order.front());
        inner->recent_order.pop_front();
    }
    return true;
}

}  // namespace sorvendale
