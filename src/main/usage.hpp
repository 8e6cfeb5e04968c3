#pragma once

#include <string>

namespace sorvendale {

// The usage text of both programs (26 lines, each ended by a line feed), always showing the
// built-in server address.
std::string usage_text();

}  // namespace sorvendale
