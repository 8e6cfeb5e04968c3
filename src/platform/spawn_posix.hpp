#pragma once
// Starting a child process on POSIX systems with its standard streams set up.

#include <sys/types.h>

#include <string>
#include <system_error>
#include <vector>

namespace sorvendale::platform {

// Starts `argv[0]` (searched on PATH) with `argv`; standard input and error read from and go
// to /dev/null, standard output to `stdout_fd` (or /dev/null when it is -1). The child's
// pid, or the error that kept it from starting.
struct Spawned {
    pid_t pid = -1;
    std::error_code error;
};
Spawned spawn_program(const std::vector<std::string> &argv, int stdout_fd);

}  // namespace sorvendale::platform
