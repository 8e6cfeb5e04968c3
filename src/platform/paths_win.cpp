#include "platform/paths.hpp"
#include "platform/win_util.hpp"

namespace sorvendale::platform {

std::filesystem::path to_fs_path(const std::string &utf8) { return std::filesystem::path(win::widen(utf8)); }

std::string from_fs_path(const std::filesystem::path &path) {
    return win::narrow(path.native()).value_or("");
}

// %AppData% is the configuration directory on Windows; there is nothing else to fall back on.
Result<std::string> user_config_dir() { return fail("%AppData% is not set"); }

const char *profile_env_name() { return "USERPROFILE"; }

}  // namespace sorvendale::platform
