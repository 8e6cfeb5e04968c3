/*
 * Applies the colon rules on this platform and reads PATH from the environment, keeping a set but
 * empty value apart from an unset one.
 */
#include <cstdlib>

#include "platform/search_path.hpp"

namespace sorvendale {

std::vector<std::string> split_search_path(std::string_view value) { return split_search_path_posix(value); }

std::optional<std::string> search_path_variable() {
    const char *value = std::getenv("PATH");
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace sorvendale
