// Where the stand-in registry keeps its values on this system.
#include "config/files.hpp"
#include "config/paths.hpp"
#include "platform/build_os.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/registry_stand_in.hpp"

namespace sorvendale::platform {

StandInPlaces stand_in_places_for(std::string_view os) {
    StandInPlaces places;
    if (Result<std::string> config = config_path())
        places.store_file = sibling_path(*config, "registry.json");
    if (os == "macos") {
        // macOS reads no XDG autostart entries; the user's own launchd agents start at sign-in.
        if (auto home = env_os("HOME"); home && !home->empty())
            places.autostart_dir = from_fs_path(to_fs_path(*home) / "Library" / "LaunchAgents");
        places.run_entries = RunEntries::launch_agents;
    } else if (Result<std::string> dir = user_config_dir()) {
        places.autostart_dir = from_fs_path(to_fs_path(*dir) / "autostart");
    }
    places.write_file = write_atomic;
    return places;
}

StandInPlaces system_stand_in_places() { return stand_in_places_for(build_os()); }

std::unique_ptr<UserRegistry> user_registry() { return stand_in_registry(system_stand_in_places()); }

}  // namespace sorvendale::platform
