/*
 * Asks the operating system for the running executable's path, through dyld on macOS and /proc
 * elsewhere, and resolves other paths with realpath; the functions share no state and do not call
 * one another.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/program_file.hpp"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace sorvendale::platform {

Result<std::string> running_program_file() {
#ifdef __APPLE__
    std::uint32_t size = 0;
    // With no room given, the call fails but writes the needed length into size.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buf(size + 1, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0)
        return fail(os_error_text(std::error_code(ENAMETOOLONG, std::system_category())));
    return std::string(buf.data());
#else
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return fail(os_error_text(last_os_error()));
        // readlink adds no terminating zero and cuts silently, so a result that fills all 256
        // bytes is tried again with 512.
        if (static_cast<std::size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<std::size_t>(n));
        buf.resize(buf.size() * 2);
    }
#endif
}

std::optional<std::string> final_path_of(const std::string &path) {
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string program_file_name(const std::string &stem) { return stem; }

}  // namespace sorvendale::platform
