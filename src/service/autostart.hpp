#pragma once
// Start at sign-in and the user's PATH, through the user registry layer.

#include <string>

#include "util/result.hpp"

namespace sorvendale {

// The running program's canonical path.
Result<std::string> exe_path();

// Adds `dir` to (add) or removes it from (!add) the user's PATH value.
Status edit_user_path(const std::string &dir, bool add);

// Writes (on) or removes (off) the start-at-sign-in value "Sorvendale Bridge".
Status set_autostart(bool on);

// Whether the start-at-sign-in value exists.
bool autostart_enabled();

// The command line that start at sign-in runs.
Result<std::string> autostart_command();

}  // namespace sorvendale
