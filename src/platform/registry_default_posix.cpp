// Where the stand-in registry keeps its values on this system.
#include <cstdlib>

#include "config/files.hpp"
#include "config/paths.hpp"
#include "platform/registry_stand_in.hpp"

namespace sorvendale {

StandInPlaces system_stand_in_places() {
    StandInPlaces places;
    if (Result<std::string> config = config_path()) places.store_file = sibling_path(*config, "registry.json");
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    if (xdg && xdg[0] == '/') {
        places.autostart_dir = std::string(xdg) + "/autostart";
    } else if (home && home[0] != '\0') {
        places.autostart_dir = std::string(home) + "/.config/autostart";
    }
    places.write_file = write_atomic;
    return places;
}

std::unique_ptr<UserRegistry> user_registry() { return stand_in_registry(system_stand_in_places()); }

}  // namespace sorvendale
