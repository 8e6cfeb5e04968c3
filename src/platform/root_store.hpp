#pragma once
// The operating system's store of trusted root certificates.

#include <string>
#include <vector>

namespace sorvendale {

// DER certificates of the system store that may serve TLS server authentication. Whatever
// cannot be read is skipped; an unreadable store gives none.
std::vector<std::string> system_root_certificates();

}  // namespace sorvendale
