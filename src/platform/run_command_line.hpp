#pragma once
// The command-line form of a start-at-sign-in value: the program in double quotes, then each
// argument after one space, in double quotes when it holds a space or a tab. Nothing is
// escaped, so a double quote inside an argument cannot be told apart on reading.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvendale::platform {

// argv[0] is the program.
std::string run_command_line(const std::vector<std::string> &argv);

// The program and arguments of `line`, when it is in exactly the form run_command_line writes.
std::optional<std::vector<std::string>> split_run_command_line(std::string_view line);

}  // namespace sorvendale::platform
