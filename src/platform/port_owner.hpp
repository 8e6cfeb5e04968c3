#pragma once
// Who listens on a local TCP port: the loopback ports are shared by every user of the computer.

#include <optional>

namespace sorvendale::platform {

// True when every listener on TCP port `port` belongs to the current user, false when one belongs
// to another user, nothing when the system does not tell (or nobody listens).
std::optional<bool> port_listener_is_current_user(unsigned short port);

}  // namespace sorvendale::platform
