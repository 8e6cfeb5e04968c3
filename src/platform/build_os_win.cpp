/*
 * Gives the fixed system name for the Windows build.
 */
#include "platform/build_os.hpp"

namespace sorvendale {

std::string_view build_os() { return "windows"; }

}  // namespace sorvendale
