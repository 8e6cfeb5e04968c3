#pragma once
// Linux's socket tables /proc/net/tcp and /proc/net/tcp6.

#include <string_view>
#include <vector>

namespace sorvendale::platform {

// The owners' user ids of the listening sockets on `port` in one table's text.
std::vector<unsigned long> listener_uids(std::string_view table, unsigned short port);

}  // namespace sorvendale::platform
