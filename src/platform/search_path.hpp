#pragma once
// The PATH variable and the platform's rules for splitting it into directories.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvendale {

// POSIX rules: entries separated by ':'; an empty entry stays (it means the working directory).
std::vector<std::string> split_search_path_posix(std::string_view value);

// Windows rules: entries separated by ';' outside double quotation marks; the quotation marks
// themselves are removed.
std::vector<std::string> split_search_path_windows(std::string_view value);

// The rules of the platform built for.
std::vector<std::string> split_search_path(std::string_view value);

// PATH as UTF-8, or nothing when it is not set.
std::optional<std::string> search_path_variable();

}  // namespace sorvendale
