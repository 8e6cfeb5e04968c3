#pragma once
// launchd agents for start at sign-in on macOS (files of ~/Library/LaunchAgents).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvendale::platform {

// A property list that runs `argv` (argv[0] the program) once when the user signs in, under
// `label`; nothing when an argument is not UTF-8 or holds a character XML cannot carry (a
// control character other than tab and line feed).
std::optional<std::string> launch_agent_text(const std::string &label, const std::vector<std::string> &argv);

// The ProgramArguments of an agent's property list; nothing when there are none or they cannot
// be read.
std::optional<std::vector<std::string>> launch_agent_arguments(std::string_view text);

}  // namespace sorvendale::platform
