#pragma once
// The devserver's trace on standard output: one line per event, flushed at once.

#include <string>
#include <string_view>

namespace devserver {

// Control characters are escaped so that a received text stays on its line.
std::string one_line(std::string_view text);

// one_line of at most the first 400 bytes, with the whole size after a longer text.
std::string trace_text(std::string_view text);

void print_line(std::string_view line);

}  // namespace devserver
