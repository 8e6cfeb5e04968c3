/*
 * Takes path text over byte for byte, as POSIX paths are narrow strings already, and works out the
 * configuration directory from the environment on each call, without creating it.
 */
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace sorvendale::platform {

std::filesystem::path to_fs_path(const std::string &utf8) { return std::filesystem::path(utf8); }

std::string from_fs_path(const std::filesystem::path &path) { return path.string(); }

Result<std::string> user_config_dir() {
#ifndef __APPLE__
    // A relative XDG_CONFIG_HOME is invalid by the XDG rules and ignored.
    if (auto xdg = env_os("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
#endif
    auto home = env_os("HOME");
    // An empty value counts as unset: joining onto it would give a relative path such as
    // ".config".
    if (!home || home->empty()) return fail("$HOME is not set");
#ifdef __APPLE__
    return from_fs_path(to_fs_path(*home) / "Library" / "Application Support");
#else
    return from_fs_path(to_fs_path(*home) / ".config");
#endif
}

const char *profile_env_name() { return "HOME"; }

}  // namespace sorvendale::platform
