#pragma once
// Start at sign-in and the user's PATH, through the user registry layer.

#include <string>
#include <vector>

#include "util/result.hpp"

namespace sorvendale {

namespace platform {
class UserRegistry;
}

inline constexpr char k_autostart_value[] = "Sorvendale Bridge";

// What start at sign-in runs: a program and its arguments.
struct AutostartCommand {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const AutostartCommand &) const = default;
};

// The running program's canonical path.
Result<std::string> exe_path();

// A canonical path as exe_path gives it: a "\\?\" prefix dropped unless "UNC" follows it.
std::string without_verbatim_prefix(const std::string &path);

// Adds `dir` to (add) or removes it from (!add) the user's PATH value.
Status edit_user_path(const std::string &dir, bool add);
Status edit_user_path(platform::UserRegistry &reg, const std::string &dir, bool add);

// The key PATH entries are compared by: trailing "\" removed, full Unicode lower case.
std::string path_entry_key(const std::string &entry);

// Writes (on) or removes (off) the start-at-sign-in value "Sorvendale Bridge".
Status set_autostart(bool on);
Status set_autostart_on(platform::UserRegistry &reg, const AutostartCommand &command);
Status set_autostart_off(platform::UserRegistry &reg);

// Whether the start-at-sign-in value exists as a string value.
bool autostart_enabled();
bool autostart_enabled(platform::UserRegistry &reg);

// What start at sign-in runs: the windowed program beside the running one with "--background",
// else the running program with "app" "--background".
Result<AutostartCommand> autostart_command();
AutostartCommand autostart_command_for(const std::string &running_program);

// The command as the start-at-sign-in value holds it: the program always in double quotes,
// arguments with a space or tab in double quotes, nothing escaped.
std::string autostart_command_line(const AutostartCommand &command);

}  // namespace sorvendale
