/*
 * Finds a device name by trying sources in turn, from the cheapest to running a program, and takes
 * the first that is not empty.
 */
#include "platform/computer_name.hpp"

#include <fstream>
#include <iterator>

#include "platform/env.hpp"
#include "platform/hostname.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

std::optional<std::string> read_utf8_file(const char *path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Invalid UTF-8 counts as unreadable here, so the next source is tried.
    if (in.bad() || !is_valid_utf8(content)) return std::nullopt;
    return content;
}

}  // namespace

std::string computer_name() {
    if (auto name = platform::env_text("COMPUTERNAME"); name && !name->empty()) return *name;
    if (auto content = read_utf8_file("/proc/sys/kernel/hostname")) {
        // The content is trimmed first, so a file with only whitespace falls through as well.
        if (auto name = trim(*content); !name.empty()) return std::string(name);
    }
    if (auto output = platform::hostname_program_output()) {
        // Unlike the file, this output is repaired rather than refused.
        const std::string text = utf8_lossy(*output);
        if (auto name = trim(text); !name.empty()) return std::string(name);
    }
    return "My computer";
}

}  // namespace sorvendale
