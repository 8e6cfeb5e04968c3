#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file.hpp"
#include "platform/os_error.hpp"

namespace sorvendale::platform {
namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Best effort: some file systems cannot sync a directory, and the new content is in place.
void sync_dir(const std::string &dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::optional<ReplaceFailure> replace_through_temp(const std::string &temp, const std::string &target,
                                                   const std::string &dir, std::string_view bytes) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A temporary file left by an earlier failure may carry other permissions.
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        const auto error = last_os_error();
        if (fd >= 0) ::close(fd);
        return ReplaceFailure{ReplaceStep::create, error};
    }
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
        const auto error = last_os_error();
        ::close(fd);
        return ReplaceFailure{ReplaceStep::write, error};
    }
    if (::close(fd) != 0) return ReplaceFailure{ReplaceStep::write, last_os_error()};
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const auto error = last_os_error();
        ::unlink(temp.c_str());
        return ReplaceFailure{ReplaceStep::rename, error};
    }
    sync_dir(dir);
    return std::nullopt;
}

std::error_code remove_file(const std::string &path) {
    if (::unlink(path.c_str()) != 0) return last_os_error();
    return {};
}

std::variant<std::string, ReadFailure> read_whole_file(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return ReadFailure{std::error_code(err, std::system_category()), err == ENOENT};
    }
    std::string data;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return ReadFailure{std::error_code(err, std::system_category()), false};
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace sorvendale::platform
