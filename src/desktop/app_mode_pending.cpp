#include "desktop/app_mode.hpp"

namespace sorvendale {

// Placeholder until the desktop app is built.
Status run_app_mode(std::vector<std::string>, bool) {
    return fail("app mode is not available in this build yet");
}

}  // namespace sorvendale
