#pragma once
// The console the program was started in.

namespace sorvendale::platform {

// When this process is alone on its console (started by a double-click), releases that
// console and gives true. False when the console is shared with others (a shell) or there is
// no console of that kind on this system.
bool release_own_console();

}  // namespace sorvendale::platform
