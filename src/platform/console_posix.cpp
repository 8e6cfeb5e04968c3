#include "platform/console.hpp"

namespace sorvendale::platform {

// A terminal here always belongs to the shell or the launcher as well.
bool release_own_console() { return false; }

}  // namespace sorvendale::platform
