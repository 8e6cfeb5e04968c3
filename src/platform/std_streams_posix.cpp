#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/std_streams.hpp"

namespace sorvendale::platform {

void prepare_std_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is `fd` itself.
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
    // Programs started from here get the default action back (spawn_program, the command runner).
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace sorvendale::platform
