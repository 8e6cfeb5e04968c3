/*
 * Starts a program through posix_spawnp with its three standard streams redirected and its signal
 * state reset. The file actions and attributes are filled in first, serve the one spawn call and
 * are destroyed whether or not it succeeds.
 */
#include "platform/spawn_posix.hpp"

#include <fcntl.h>
#include <spawn.h>

#include <csignal>

extern char **environ;

namespace sorvendale::platform {

Spawned spawn_program(const std::vector<std::string> &argv, int stdout_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // The child starts with default signal handling, whatever this process ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The signal mask is inherited as well; an empty one keeps signals blocked in the calling
    // thread from staying blocked in the child.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags the two signal sets would have no effect.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char *> args;
    // The pointers borrow the strings of argv, which outlive the call.
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    Spawned result;
    const int rc = posix_spawnp(&result.pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The error number is the return value, not errno, and the pid is put back to -1 because a
    // failed spawn leaves it unspecified.
    if (rc != 0) result = Spawned{-1, std::error_code(rc, std::system_category())};
    return result;
}

}  // namespace sorvendale::platform
