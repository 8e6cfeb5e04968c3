/*
 * Sends text through C stdio and flushes at once, ignoring failures.
 */
#include "util/output.hpp"

#include <cstdio>

namespace sorvendale {

void write_stdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace sorvendale
