#pragma once
// A log file opened for appending.

#include <cstdio>
#include <string>

namespace sorvendale::platform {

// Opens `path` for appending, creating it when missing, not inherited by child processes;
// other processes may read, write and delete it meanwhile. nullptr when it cannot be opened.
std::FILE *open_append_shared(const std::string &path);

}  // namespace sorvendale::platform
