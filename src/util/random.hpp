#pragma once

#include <cstddef>
#include <string>

namespace sorvendale {

// n bytes from the operating system's cryptographic source. A failing source ends the
// process with a message that begins "system random number generator".
std::string random_bytes(std::size_t n);

}  // namespace sorvendale
