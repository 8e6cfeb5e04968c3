#pragma once
// The two files app mode keeps beside config.json: the log file and the control page key.

#include <cstdint>
#include <string>

#include "util/result.hpp"

namespace sorvendale {

// A larger bridge.log is moved aside to "bridge.log.old" at start.
inline constexpr std::uintmax_t k_log_rotate_size = 5242880;

// Opens bridge.log beside the configuration for appending (rotating it first) and hands it to
// the log, setting log_quiet to `quiet_with_log`. Gives its path, or "" when it cannot be
// opened; no failure is reported and log_quiet then stays as it was.
std::string open_app_log(const std::string &config_path, bool quiet_with_log);

// The key in panel.key beside the configuration: its content trimmed, when that is valid UTF-8
// and at least 32 bytes long; otherwise a new key of 32 lower-case hex characters written there
// (readable by the owner only). The error is that of creating the directory or writing the file,
// or "{path}: not a regular file" / "{path}: larger than 1 MiB" for what stands there instead.
Result<std::string> read_or_make_panel_key(const std::string &config_path);

}  // namespace sorvendale
