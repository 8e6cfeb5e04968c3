#include "platform/display.hpp"

#ifdef __APPLE__

namespace sorvendale {

bool display_available() { return true; }
std::string gui_platform_candidates() { return ""; }

}  // namespace sorvendale

#else

#include <cstdlib>

namespace sorvendale {
namespace {

bool env_set(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool display_available() { return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY"); }

std::string gui_platform_candidates() {
    std::string candidates;
    auto add = [&](const std::string &name) {
        if (!candidates.empty()) candidates += ';';
        candidates += name;
    };
    if (env_set("QT_QPA_PLATFORM")) add(std::getenv("QT_QPA_PLATFORM"));
    // X11 first where both exist: its tray protocol works without a D-Bus tray host as well.
    if (env_set("DISPLAY")) add("xcb");
    if (env_set("WAYLAND_DISPLAY")) add("wayland");
    add("offscreen");
    return candidates;
}

}  // namespace sorvendale

#endif
