#include "desktop/app_files.hpp"

#include <filesystem>
#include <optional>
#include <variant>

#include "config/files.hpp"
#include "config/paths.hpp"
#include "platform/append_file.hpp"
#include "platform/file.hpp"
#include "platform/paths.hpp"
#include "util/log.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace sorvendale {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_min_key_size = 32;
constexpr std::size_t k_new_key_bytes = 16;

// Creates the parent directory of `path` when it has one.
Status create_parent(const std::string &path) {
    const fs::path parent = platform::to_fs_path(path).parent_path();
    if (parent.empty()) return {};
    return create_dirs_reported(platform::from_fs_path(parent));
}

void rotate_if_large(const std::string &path) {
    const fs::path file = platform::to_fs_path(path);
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size <= k_log_rotate_size) return;
    fs::rename(file, platform::to_fs_path(path + ".old"), ec);  // a failure leaves the file as it is
}

// The key held in the file; none when it is missing, unreadable or not a key. Something that is
// no regular file, or is too large to be one, is an error: it is neither read nor replaced.
Result<std::optional<std::string>> read_key(const std::string &path) {
    auto content = platform::read_whole_file(path, max_config_file_size);
    if (const auto *failure = std::get_if<platform::ReadFailure>(&content)) {
        if (failure->problem == platform::ReadProblem::not_regular ||
            failure->problem == platform::ReadProblem::too_large)
            return fail(read_failure_text(path, *failure));
        return std::optional<std::string>();
    }
    const std::string &text = std::get<std::string>(content);
    if (!is_valid_utf8(text)) return std::optional<std::string>();
    const std::string_view key = trim(text);
    if (key.size() < k_min_key_size) return std::optional<std::string>();
    return std::optional<std::string>(std::string(key));
}

}  // namespace

std::string open_app_log(const std::string &config_path, bool quiet_with_log) {
    const std::string path = sibling_path(config_path, "bridge.log");
    if (!create_parent(path)) return "";
    rotate_if_large(path);
    std::FILE *file = platform::open_append_shared(path);
    if (file == nullptr) return "";
    set_log_file(file);
    set_log_quiet(quiet_with_log);
    return path;
}

Result<std::string> read_or_make_panel_key(const std::string &config_path) {
    const std::string path = sibling_path(config_path, "panel.key");
    auto held = read_key(path);
    if (!held) return held.failure();
    if (*held) return std::move(**held);
    const std::string key = hex_lower(random_bytes(k_new_key_bytes));
    if (Status made = create_parent(path); !made) return made.failure();
    if (Status written = write_atomic(path, key); !written) return written.failure();
    return key;
}

}  // namespace sorvendale
