#pragma once
// What a command prints for the user.

#include <string_view>

namespace sorvendale {

// Writes the text to standard output and flushes it; a missing or broken stream loses it.
void write_stdout(std::string_view text);

}  // namespace sorvendale
