/*
 * Picks the name at compile time: macos under __APPLE__, otherwise linux.
 */
#include "platform/build_os.hpp"

namespace sorvendale {

std::string_view build_os() {
#ifdef __APPLE__
    return "macos";
#else
    return "linux";
#endif
}

}  // namespace sorvendale
