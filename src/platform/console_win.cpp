/*
 * Releases the console only when this process is the sole one attached.
 */
#include <windows.h>

#include "platform/console.hpp"

namespace sorvendale::platform {

bool release_own_console() {
    DWORD ids[2];
    // Room for two ids is enough to tell one from several; a failed call gives 0 and so returns
    // false.
    if (GetConsoleProcessList(ids, 2) != 1) return false;
    FreeConsole();
    return true;
}

}  // namespace sorvendale::platform
