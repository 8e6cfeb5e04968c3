/*
 * Wraps the platform file operations so that each failure becomes one line of text for the user.
 * Writing is the longest path: it creates the missing folders, then writes a temporary file beside
 * the target and renames it over the target. The removals differ only in whether a missing file is
 * a failure. No state is kept between calls.
 */
#include "config/files.hpp"

#include <filesystem>
#include <vector>

#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace sorvendale {
namespace {

namespace fs = std::filesystem;

// The error_code form does not throw; a path that cannot be examined counts as no directory.
bool is_dir(const fs::path &path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A root ("/", "C:\") or an empty path: nothing above it to create.
bool is_top(const fs::path &path) { return !path.has_relative_path(); }

Status dir_failure(const std::string &dir, const std::error_code &error) {
    return fail(dir + ": " + platform::os_error_text(error));
}

}  // namespace

Status create_dirs_reported(const std::string &dir) {
    const fs::path target = platform::to_fs_path(dir);
    if (is_top(target)) return {};
    // Walk up to the first level that exists or can be made, then make the missing ones below it.
    // Levels made here are owner-only: the configuration folder holds the private key.
    std::vector<fs::path> missing;
    // With only "/a" present, "/a/b/c" fails for want of its parent and is remembered, "/a/b" is
    // made and ends the walk, and the loop below then makes "/a/b/c".
    for (fs::path level = target; !is_top(level); level = level.parent_path()) {
        const std::error_code ec = platform::make_private_dir(platform::from_fs_path(level));
        if (!ec || (ec == std::errc::file_exists && is_dir(level))) break;  // made now, or already there
        // Anything but a missing parent stops the walk, including a plain file in the way, which
        // gives file_exists without being a directory.
        if (ec != std::errc::no_such_file_or_directory) return dir_failure(dir, ec);
        missing.push_back(level);
    }
    // The list was filled from the deepest level upwards, so it is walked backwards to make
    // parents first.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::error_code ec = platform::make_private_dir(platform::from_fs_path(*it));
        // Another process may have made the level in the meantime; an existing directory is as
        // good as a new one.
        if (ec && !(ec == std::errc::file_exists && is_dir(*it))) return dir_failure(dir, ec);
    }
    return {};
}

Status write_atomic(const std::string &path, const std::string &bytes) {
    const fs::path target = platform::to_fs_path(path);
    // A bare name such as "config.json" has an empty parent: create_dirs_reported then has nothing
    // to do, and "." is passed on below.
    const std::string dir = is_top(target) ? "." : platform::from_fs_path(target.parent_path());
    if (auto made = create_dirs_reported(dir); !made) return made;
    const std::string temp = path + ".tmp";
    const auto failure = platform::replace_through_temp(temp, path, dir.empty() ? "." : dir, bytes);
    if (!failure) return {};
    const std::string error = platform::os_error_text(failure->error);
    // The text names the file the failed step was about: the temporary one for creation, the
    // target for the rename. A failed write gives the reason alone.
    switch (failure->step) {
        case platform::ReplaceStep::create:
            return fail(temp + ": " + error);
        case platform::ReplaceStep::write:
            return fail(error);
        case platform::ReplaceStep::rename:
            return fail(path + ": " + error);
    }
    return fail(error);
}

std::string read_failure_text(const std::string &path, const platform::ReadFailure &failure) {
    switch (failure.problem) {
        case platform::ReadProblem::not_regular:
            return path + ": not a regular file";
        case platform::ReadProblem::too_large:
            // The size is spelled out here and matches max_config_file_size, so the two have to
            // change together.
            return path + ": larger than 1 MiB";
        case platform::ReadProblem::not_found:
        case platform::ReadProblem::os_error:
            break;
    }
    return path + ": " + platform::os_error_text(failure.error);
}

Status remove_file_if_exists(const std::string &path) {
    const auto error = platform::remove_file(path);
    if (!error || error == std::errc::no_such_file_or_directory) return {};
    return fail(platform::os_error_text(error));
}

Status remove_file_reported(const std::string &path) {
    const auto error = platform::remove_file(path);
    if (!error) return {};
    return fail("remove " + path + ": " + platform::os_error_text(error));
}

}  // namespace sorvendale
