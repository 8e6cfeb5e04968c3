#pragma once
// Shared state of one bridge run: what every session and command of the run needs, and the
// one mutable part (recent command ids, the ready session's outgoing queue) behind a mutex.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "bridge_state/frame_queue.hpp"
#include "driver/driver.hpp"
#include "protocol/signing_key.hpp"

namespace sorvendale {

struct BridgeInner {
    std::deque<std::string> recent_order;        // oldest first
    std::unordered_set<std::string> recent_ids;  // the same ids, for lookup
    std::size_t recent_limit = 500;
    std::optional<FrameSender> sender;  // the current session's queue while it is ready
};

struct BridgeState {
    Driver driver;
    std::string server;  // as stored in the configuration
    std::string device_id;
    std::shared_ptr<const SigningKey> signing_key;
    std::mutex inner_mutex;
    BridgeInner inner;
};

using BridgeStatePtr = std::shared_ptr<BridgeState>;

BridgeStatePtr make_bridge_state(Driver driver, std::string server, std::string device_id,
                                 std::shared_ptr<const SigningKey> signing_key);

// Exclusive access to the mutable part; never held across a wait.
class BridgeLock {
public:
    explicit BridgeLock(BridgeState &state) : lock_(state.inner_mutex), inner_(state.inner) {}
    BridgeInner &operator*() { return inner_; }
    BridgeInner *operator->() { return &inner_; }

private:
    std::unique_lock<std::mutex> lock_;
    BridgeInner &inner_;
};

inline BridgeLock lock_bridge_state(BridgeState &state) { return BridgeLock(state); }

// Replaces the `sender` slot (the previous sender is released).
void set_session_sender(BridgeState &state, std::optional<FrameSender> sender);

// Records `id` among the recent ids; false when it was already there (a repeat).
bool remember_command_id(BridgeState &state, const std::string &id);

}  // namespace sorvendale
