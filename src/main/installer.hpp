#pragma once

#include <string>
#include <vector>

#include "util/result.hpp"

namespace sorvendale {

// The hidden `_installer` command: one of path-add, path-remove, autostart-on, autostart-off.
Status run_installer(const std::vector<std::string> &args);

}  // namespace sorvendale
