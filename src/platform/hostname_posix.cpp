/*
 * Sends the child's standard output into a pipe, drains the pipe, then reaps the child. Text comes
 * back only if both the reading and the wait succeed.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/hostname.hpp"
#include "platform/spawn_posix.hpp"

namespace sorvendale::platform {

std::optional<std::string> hostname_program_output() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    const Spawned child = spawn_program({"hostname"}, pipe_fds[1]);
    ::close(pipe_fds[1]);
    if (child.error) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    std::string out;
    bool read_ok = true;
    char buffer[4096];
    // End of file comes only when no write end is left open, so the parent closes its own copy
    // before this loop.
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            read_ok = false;
            break;
        }
    }
    ::close(pipe_fds[0]);
    pid_t waited;
    // Reached after a read error too, so that no zombie stays behind.
    while ((waited = ::waitpid(child.pid, nullptr, 0)) < 0 && errno == EINTR) {
    }
    if (!read_ok || waited != child.pid) return std::nullopt;
    return out;
}

}  // namespace sorvendale::platform
