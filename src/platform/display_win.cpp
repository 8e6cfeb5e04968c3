/*
 * Reports a display as always available and leaves the plugin to Qt.
 */
#include "platform/display.hpp"

namespace sorvendale {

bool display_available() { return true; }
std::string gui_platform_candidates() { return ""; }

}  // namespace sorvendale
