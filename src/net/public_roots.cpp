#include "net/public_roots.hpp"

namespace sorvendale {
namespace {

// One literal per certificate keeps every literal well under compilers' length limits.
const char *const k_public_roots[] = {
#include "net/roots/public_roots.inc"
};

}  // namespace

std::span<const char *const> public_root_pems() { return k_public_roots; }

}  // namespace sorvendale
