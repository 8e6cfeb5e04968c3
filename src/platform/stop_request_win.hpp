#pragma once
// The console control handler behind next_stop_request on Windows.

#include <windows.h>

namespace sorvendale::platform {

// Called by Windows on its own thread for each console control event once next_stop_request
// has installed it. Ctrl-C, close, sign-out and shutdown wake every wait for a stop request;
// Ctrl-C then ends there. For the other three, which end the process when the handler returns,
// it holds on until the program has stopped and exited by itself, or Windows loses patience.
// Ctrl-Break and other events go on to the next handler.
BOOL WINAPI console_stop_handler(DWORD event);

}  // namespace sorvendale::platform
