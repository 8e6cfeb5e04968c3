#pragma once
// Where the configuration lies, and the environment values around it.

#include <string>

#include "util/result.hpp"

namespace sorvendale {

// Path of config.json: SORVENDALE_CONFIG, else the per-user configuration directory.
Result<std::string> config_path();

// A file beside the configuration file ("bridge.log", "panel.key").
std::string sibling_path(const std::string &config_file, const std::string &name);

// The user's home (profile) directory.
Result<std::string> user_profile_dir();

// SORVENDALE_SERVER when set, valid UTF-8 and not empty; else the built-in address.
std::string server_url();

// The built-in server address (no trailing "/") and its MCP address.
std::string default_server_url();
std::string default_mcp_url();

}  // namespace sorvendale
