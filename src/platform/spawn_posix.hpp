#pragma once
// Starting a child process on POSIX systems with its standard streams set up.

#include <sys/types.h>

#include <string>
#include <system_error>
#include <vector>

namespace sorvendale::platform {

// The child's pid, or the error that kept it from starting.
struct Spawned {
    pid_t pid = -1;
    std::error_code error;
};

// Starts `argv[0]` (searched on PATH) with `argv`, never through a shell; standard input and
// error on /dev/null, standard output on `stdout_fd` (/dev/null when it is -1). The caller reaps.
Spawned spawn_program(const std::vector<std::string> &argv, int stdout_fd);

}  // namespace sorvendale::platform
