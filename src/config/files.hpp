#pragma once
// File operations whose failures read as user-facing texts.

#include <string>

#include "platform/file.hpp"
#include "util/result.hpp"

namespace sorvendale {

// Replaces `path` through `path`.tmp; created readable and writable by the owner only.
Status write_atomic(const std::string &path, const std::string &bytes);

Status create_dirs_reported(const std::string &dir);

// The most that is read of `config.json` or `panel.key`.
inline constexpr std::size_t max_config_file_size = 1048576;

// "{path}: {reason}" for a failed read_whole_file.
std::string read_failure_text(const std::string &path, const platform::ReadFailure &failure);

// A missing file counts as success.
Status remove_file_if_exists(const std::string &path);

// Any failure, a missing file too, is "remove {path}: {error}".
Status remove_file_reported(const std::string &path);

}  // namespace sorvendale
