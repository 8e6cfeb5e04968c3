#pragma once
// File operations whose failures read as user-facing texts.

#include <string>

#include "util/result.hpp"

namespace sorvendale {

// Replaces `path` through `path`.tmp; created readable and writable by the owner only.
Status write_atomic(const std::string &path, const std::string &bytes);

Status create_dirs_reported(const std::string &dir);

// A missing file counts as success.
Status remove_file_if_exists(const std::string &path);

// Any failure, a missing file too, is "remove {path}: {error}".
Status remove_file_reported(const std::string &path);

}  // namespace sorvendale
