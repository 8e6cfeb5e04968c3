/*
 * Splits a PATH value in one pass by either platform's rules. Both functions return at least one
 * entry, an empty one for an empty value.
 */
#include "platform/search_path.hpp"

namespace sorvendale {

std::vector<std::string> split_search_path_posix(std::string_view value) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = value.find(':', start);
        // For the last entry colon is npos, and the huge count makes substr take the rest.
        entries.emplace_back(value.substr(start, colon - start));
        if (colon == std::string_view::npos) return entries;
        start = colon + 1;
    }
}

std::vector<std::string> split_search_path_windows(std::string_view value) {
    std::vector<std::string> entries(1);
    bool quoted = false;
    for (char c : value) {
        if (c == '"') {
            // The marks may open anywhere in an entry: a"b;c";d gives ab;c and d.
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            entries.emplace_back();
        } else {
            entries.back() += c;
        }
    }
    return entries;
}

}  // namespace sorvendale
