/*
 * Opens the log file with CreateFileW to choose the sharing mode, then passes ownership from
 * handle to descriptor to FILE.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/append_file.hpp"
#include "platform/win_util.hpp"

namespace sorvendale::platform {

std::FILE *open_append_shared(const std::string &path) {
    const HANDLE handle = ::CreateFileW(win::widen(path).c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_WRONLY | _O_BINARY);
    // Until this conversion succeeds the handle is still ours to close.
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE *file = ::_fdopen(fd, "ab");
    // The descriptor owns the handle by now, so _close releases both.
    if (file == nullptr) ::_close(fd);
    return file;
}

}  // namespace sorvendale::platform
