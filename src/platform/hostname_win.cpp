#include <windows.h>

#include "platform/hostname.hpp"
#include "platform/win_util.hpp"

namespace sorvendale::platform {

std::optional<std::string> hostname_program_output() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return std::nullopt;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    HANDLE null_device = win::open_null_device();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device;
    startup.hStdOutput = write_end;
    startup.hStdError = null_device;
    PROCESS_INFORMATION process{};
    std::wstring line = L"hostname";
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(write_end);
    if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
    if (!started) {
        CloseHandle(read_end);
        return std::nullopt;
    }
    CloseHandle(process.hThread);

    std::string out;
    bool read_ok = true;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(read_end, buffer, sizeof buffer, &n, nullptr)) {
            read_ok = GetLastError() == ERROR_BROKEN_PIPE;
            break;
        }
        if (n == 0) break;
        out.append(buffer, n);
    }
    CloseHandle(read_end);
    const bool waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(process.hProcess);
    if (!read_ok || !waited) return std::nullopt;
    return out;
}

}  // namespace sorvendale::platform
