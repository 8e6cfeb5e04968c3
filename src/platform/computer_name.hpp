#pragma once

#include <string>

namespace sorvendale {

// The default device name: COMPUTERNAME, the kernel's host name, the `hostname` program's
// output, else "My computer". Never empty; may block while `hostname` runs.
std::string computer_name();

}  // namespace sorvendale
