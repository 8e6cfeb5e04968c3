#pragma once
// The user registry on systems other than Windows. Values under
// Software\Microsoft\Windows\CurrentVersion\Run are XDG autostart entries (the value
// "Sorvendale Bridge" is <autostart_dir>/sorvendale-bridge.desktop, read back as its command
// line), or on macOS launchd agents (<autostart_dir>/com.sorvendale.autostart.sorvendale-bridge.plist);
// every other value lives with its type in a small JSON file of the program.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/registry.hpp"
#include "util/result.hpp"

namespace sorvendale::platform {

enum class RunEntries { xdg_autostart, launch_agents };

struct StandInPlaces {
    std::string store_file;     // the JSON file; empty when unknown
    std::string autostart_dir;  // the directory of the Run values' files; empty when unknown
    // Replaces a file atomically, readable by the owner only, creating its directory.
    std::function<Status(const std::string &path, const std::string &bytes)> write_file;
    RunEntries run_entries = RunEntries::xdg_autostart;
};

std::unique_ptr<UserRegistry> stand_in_registry(StandInPlaces places);

// registry.json beside config.json, and for the Run values $XDG_CONFIG_HOME/autostart
// (~/.config/autostart), or on "macos" (see build_os) ~/Library/LaunchAgents.
StandInPlaces stand_in_places_for(std::string_view os);

// stand_in_places_for the system built for. Both are defined in service/ (with user_registry),
// which knows where config.json lives.
StandInPlaces system_stand_in_places();

// The autostart file name of a Run value: its name in lower case with every run of other
// characters than ASCII letters and digits as one "-", and ".desktop"; empty for a name
// without letters or digits.
std::string autostart_file_name(const std::string &value_name);

// The launchd label of a Run value: "com.sorvendale.autostart." and the same slug as
// autostart_file_name; empty for a name without letters or digits.
std::string launch_agent_label(const std::string &value_name);

}  // namespace sorvendale::platform
