#pragma once
// Paths of the platform: UTF-8 text to and from filesystem paths, the per-user
// configuration directory and the home directory's variable.

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace sorvendale::platform {

std::filesystem::path to_fs_path(const std::string &utf8);

// The path as UTF-8 text (on Windows characters that are not valid Unicode become U+FFFD).
std::string from_fs_path(const std::filesystem::path &path);

// The per-user configuration directory that stands in when neither SORVENDALE_CONFIG nor
// APPDATA is set, or the error text for its absence.
Result<std::string> user_config_dir();

// The variable that names the user's home (profile) directory.
const char *profile_env_name();

}  // namespace sorvendale::platform
