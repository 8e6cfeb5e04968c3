// Where the stand-in registry keeps its values on this system.
#include "config/files.hpp"
#include "config/paths.hpp"
#include "platform/paths.hpp"
#include "platform/registry_stand_in.hpp"

namespace sorvendale::platform {

StandInPlaces system_stand_in_places() {
    StandInPlaces places;
    if (Result<std::string> config = config_path())
        places.store_file = sibling_path(*config, "registry.json");
    if (Result<std::string> dir = user_config_dir())
        places.autostart_dir = from_fs_path(to_fs_path(*dir) / "autostart");
    places.write_file = write_atomic;
    return places;
}

std::unique_ptr<UserRegistry> user_registry() { return stand_in_registry(system_stand_in_places()); }

}  // namespace sorvendale::platform
