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

// Writes `bytes` to `temp`, flushes it to stable storage, renames it over `target` and then
// flushes the directory `dir` so the rename survives a crash too. A stale `temp` is removed
// first and the new one is created exclusively, never through a link, readable and writable by
// the owner only. After a failed write `temp` stays; after a failed rename it is removed.
std::optional<ReplaceFailure> replace_through_temp(const std::string &temp, const std::string &target,
                                                   const std::string &dir, std::string_view bytes);

enum class ReadProblem {
    os_error,     // opening or reading failed: see `error`
    not_found,    // the file (or a directory above it) does not exist
    not_regular,  // a directory, a FIFO, a device: never read
    too_large,    // more than the limit
};

struct ReadFailure {
    ReadProblem problem = ReadProblem::os_error;
    std::error_code error;
};

// The whole content of a regular file, opened by its UTF-8 path without blocking on it, at
// most `limit` bytes.
std::variant<std::string, ReadFailure> read_whole_file(const std::string &path, std::size_t limit);

// Creates one directory, owner-only where the system has modes; the error, or nothing.
std::error_code make_private_dir(const std::string &path);

// Removes a file (never a directory); the error, or nothing on success.
std::error_code remove_file(const std::string &path);

}  // namespace sorvendale::platform
