/*
 * Runs the program hidden with an anonymous pipe as its output and reads until the pipe breaks,
 * then waits for the process to end.
 */
#include <windows.h>

#include "platform/hostname.hpp"
#include "platform/win_util.hpp"

namespace sorvendale::platform {

std::optional<std::string> hostname_program_output() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return std::nullopt;
    // The pipe was created with both ends inheritable; the child needs just the write end.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    HANDLE process = win::start_hidden(win::system_program(L"hostname.exe"), L"hostname", write_end);
    CloseHandle(write_end);
    if (process == nullptr) {
        CloseHandle(read_end);
        return std::nullopt;
    }

    std::string out;
    bool read_ok = true;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(read_end, buffer, sizeof buffer, &n, nullptr)) {
            // A broken pipe is the normal end of the output: the last write handle, the parent's
            // copy included, has been closed.
            read_ok = GetLastError() == ERROR_BROKEN_PIPE;
            break;
        }
        if (n == 0) break;
        out.append(buffer, n);
    }
    CloseHandle(read_end);
    const bool waited = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(process);
    if (!read_ok || !waited) return std::nullopt;
    return out;
}

}  // namespace sorvendale::platform
