#pragma once
// The file steps behind an atomic replace and a file removal.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace sorvendale::platform {

enum class ReplaceStep { create, write, rename };

struct ReplaceFailure {
    ReplaceStep step;
    std::error_code error;
};

// Writes `bytes` to `temp` (created or truncated, readable and writable by the owner only),
// flushes it to stable storage, renames it over `target` and then flushes the directory `dir`
// so the rename survives a crash too. After a failed write `temp` stays; after a failed rename
// it is removed.
std::optional<ReplaceFailure> replace_through_temp(const std::string &temp, const std::string &target,
                                                   const std::string &dir, std::string_view bytes);

struct ReadFailure {
    std::error_code error;
    bool not_found = false;  // the file (or a directory above it) does not exist
};

// The whole content of a file, opened by its UTF-8 path.
std::variant<std::string, ReadFailure> read_whole_file(const std::string &path);

// Removes a file (never a directory); the error, or nothing on success.
std::error_code remove_file(const std::string &path);

}  // namespace sorvendale::platform
