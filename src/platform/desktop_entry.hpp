#pragma once
// XDG desktop entries for start at sign-in (files of the autostart directory).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvendale::platform {

// The Exec value that runs `argv` (argv[0] the program), quoted and escaped by the
// desktop-entry rules; nothing when an argument holds a character a desktop file cannot carry
// (a control character other than tab, line feed and carriage return).
std::optional<std::string> desktop_exec_value(const std::vector<std::string> &argv);

// The arguments of an Exec value; nothing when its quoting or escapes are broken.
std::optional<std::vector<std::string>> parse_desktop_exec(std::string_view value);

// An application entry started at sign-in.
std::string autostart_entry_text(const std::string &name, const std::string &exec_value);

// The Exec value of the [Desktop Entry] group of `file_text`.
std::optional<std::string> desktop_entry_exec(std::string_view file_text);

}  // namespace sorvendale::platform
