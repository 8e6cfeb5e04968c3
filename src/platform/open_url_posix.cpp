#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/open_url.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn_posix.hpp"

namespace sorvendale::platform {

Status open_url(const std::string &target) {
#ifdef __APPLE__
    const char *opener = "open";
#else
    const char *opener = "xdg-open";
#endif
    const Spawned child = spawn_program({opener, target}, -1);
    if (child.error) return fail(os_error_text(child.error));
    // Reaped in the background so that no zombie stays behind; the caller does not wait.
    std::thread([pid = child.pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace sorvendale::platform
