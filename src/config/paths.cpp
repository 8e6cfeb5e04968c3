/*
 * Derives file locations and server addresses from the environment, with fallbacks. Variables are
 * read again on each call, and one that is set but empty counts as unset.
 */
#include "config/paths.hpp"

#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace sorvendale {
namespace {

std::string config_file_in(const std::string &dir) {
    return platform::from_fs_path(platform::to_fs_path(dir) / "sorvendale" / "config.json");
}

}  // namespace

Result<std::string> config_path() {
    // The override is the full path of the file, used as it stands; no folder or file name is
    // added to it.
    if (auto path = platform::env_os("SORVENDALE_CONFIG"); path && !path->empty()) return *path;
    // APPDATA is tried on every platform, so setting it elsewhere also moves the configuration.
    if (auto appdata = platform::env_os("APPDATA"); appdata && !appdata->empty())
        return config_file_in(*appdata);
    auto dir = platform::user_config_dir();
    if (!dir) return dir.failure();
    return config_file_in(*dir);
}

std::string sibling_path(const std::string &config_file, const std::string &name) {
    const auto path = platform::to_fs_path(config_file);
    // A root or an empty path has no parent directory.
    const auto dir = path.has_relative_path() ? path.parent_path() : std::filesystem::path(".");
    // "/x/config.json" with "panel.key" gives "/x/panel.key"; a bare "config.json" gives just
    // "panel.key".
    return platform::from_fs_path(dir / platform::to_fs_path(name));
}

Result<std::string> user_profile_dir() {
    const char *name = platform::profile_env_name();
    if (auto dir = platform::env_os(name); dir && !dir->empty()) return *dir;
    return fail(std::string(name) + " is not set");
}

std::string server_url() {
    if (auto url = platform::env_text("SORVENDALE_SERVER"); url && !url->empty()) return *url;
    return default_server_url();
}

std::string default_server_url() {
    std::string url = SORVENDALE_DEFAULT_SERVER;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Built from the built-in address, so SORVENDALE_SERVER has no effect on it.
std::string default_mcp_url() { return default_server_url() + "/mcp"; }

}  // namespace sorvendale
