#pragma once
// Opening a URL or file with the desktop's handler (the browser for web addresses).

#include <string>

#include "util/result.hpp"

namespace sorvendale::platform {

// Starts the desktop's opener with `target` as its one argument, never through a shell, and
// does not wait for it. The error is the system's text when the opener cannot be started.
Status open_url(const std::string &target);

}  // namespace sorvendale::platform
