/*
 * Turns text of unknown content into single trace lines and writes them to standard output.
 */
#include "output.hpp"

#include <cstdio>

namespace devserver {

std::string one_line(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string trace_text(std::string_view text) {
    constexpr std::size_t limit = 400;
    if (text.size() <= limit) return one_line(text);
    // The cut is made before escaping, so the 400 counts raw bytes and the printed part can be
    // longer.
    return one_line(text.substr(0, limit)) + "... (" + std::to_string(text.size()) + " bytes)";
}

void print_line(std::string_view line) {
    // fwrite takes the length, so the view needs no terminating zero.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace devserver
