// The start-at-sign-in and PATH operations on this system's user registry.
#include "platform/registry.hpp"
#include "service/autostart.hpp"

namespace sorvendale {

using platform::user_registry;

Status edit_user_path(const std::string &dir, bool add) { return edit_user_path(*user_registry(), dir, add); }

Status set_autostart(bool on) {
    if (!on) return set_autostart_off(*user_registry());
    Result<AutostartCommand> command = autostart_command();
    if (!command) return command.failure();
    return set_autostart_on(*user_registry(), *command);
}

bool autostart_enabled() { return autostart_enabled(*user_registry()); }

}  // namespace sorvendale
