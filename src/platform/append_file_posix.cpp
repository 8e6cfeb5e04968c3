/*
 * Opens the log file with open, so that the close-on-exec flag is set atomically, then wraps the
 * descriptor in a FILE.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/append_file.hpp"

namespace sorvendale::platform {

std::FILE *open_append_shared(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE *file = ::fdopen(fd, "a");
    // Without a FILE nobody else owns the descriptor.
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace sorvendale::platform
