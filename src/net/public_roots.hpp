#pragma once
// The public TLS root certificates built into the program (see scripts/update-roots).

#include <span>

namespace sorvendale {

// One PEM text per certificate, in table order.
std::span<const char *const> public_root_pems();

}  // namespace sorvendale
