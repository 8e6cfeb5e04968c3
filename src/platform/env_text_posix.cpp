/*
 * Reads environment variables through getenv and copies the values out. env_text refuses invalid
 * UTF-8, while the path functions take the bytes unchecked, since a POSIX file name need not be
 * UTF-8.
 */
#include <cstdlib>
#include <string_view>

#include "platform/env_text.hpp"
#include "util/text.hpp"

namespace sorvendale {

std::optional<std::string> env_text(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> env_path(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
}

std::vector<std::filesystem::path> env_path_list(const char *name) {
    std::vector<std::filesystem::path> out;
    const char *value = std::getenv(name);
    if (value == nullptr) return out;
    std::string_view rest(value);
    while (true) {
        const auto sep = rest.find(':');
        // For the last entry `sep` is npos and substr takes all that is left. "/a::/b" gives /a
        // and /b.
        const std::string_view entry = rest.substr(0, sep);
        if (!entry.empty()) out.emplace_back(std::string(entry));
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 1);
    }
    return out;
}

}  // namespace sorvendale
