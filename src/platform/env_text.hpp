#pragma once
// Reading environment variables as text and as file system paths.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvendale {

// The variable's value as UTF-8; nothing when it is unset or its value is not valid Unicode.
std::optional<std::string> env_text(const char *name);

// The variable's value as a path; nothing when it is unset.
std::optional<std::filesystem::path> env_path(const char *name);

// A PATH-style list split at the platform's separator; empty entries are left out.
std::vector<std::filesystem::path> env_path_list(const char *name);

}  // namespace sorvendale
