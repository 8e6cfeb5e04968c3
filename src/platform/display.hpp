#pragma once
// Whether the process can reach a graphical session, and which Qt platform plugins to try.

#include <string>

namespace sorvendale {

// False only where a session is named by the environment and none is (X11/Wayland systems
// without DISPLAY and WAYLAND_DISPLAY); a GUI application must then not be built at all.
bool display_available();

// The Qt platform plugins to try in order, ending in "offscreen", so that a display that
// cannot be opened falls back instead of aborting; "" leaves the choice to Qt.
std::string gui_platform_candidates();

}  // namespace sorvendale
