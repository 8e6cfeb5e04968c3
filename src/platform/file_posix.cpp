#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
    // Whatever stands at the temporary name (a leftover, or a link planted there) goes first;
    // the new file is then ours alone: made here, never reached through a link.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
        return ReplaceFailure{ReplaceStep::create, last_os_error()};
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode given to open is narrowed by the umask only; fchmod makes it exact.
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

std::error_code make_private_dir(const std::string &path) {
    if (::mkdir(path.c_str(), 0700) != 0) return last_os_error();
    return {};
}

std::variant<std::string, ReadFailure> read_whole_file(const std::string &path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return ReadFailure{err == ENOENT ? ReadProblem::not_found : ReadProblem::os_error,
                           std::error_code(err, std::system_category())};
    }
    const auto fail = [fd](ReadProblem problem, std::error_code error = {}) {
        ::close(fd);
        return ReadFailure{problem, error};
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(ReadProblem::os_error, last_os_error());
    if (S_ISDIR(st.st_mode))
        return fail(ReadProblem::os_error, std::error_code(EISDIR, std::system_category()));
    if (!S_ISREG(st.st_mode)) return fail(ReadProblem::not_regular);
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return fail(ReadProblem::too_large);
    std::string data;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ReadProblem::os_error, last_os_error());
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (data.size() + static_cast<std::size_t>(n) > limit) return fail(ReadProblem::too_large);
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace sorvendale::platform
