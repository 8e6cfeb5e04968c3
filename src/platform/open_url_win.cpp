#include <windows.h>

#include "platform/open_url.hpp"
#include "platform/os_error.hpp"
#include "platform/win_util.hpp"

namespace sorvendale::platform {

Status open_url(const std::string &target) {
    std::wstring line;
    win::append_argument(line, L"rundll32");
    win::append_argument(line, L"url.dll,FileProtocolHandler");
    win::append_argument(line, win::widen(target));

    HANDLE null_device = win::open_null_device();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device;
    startup.hStdOutput = null_device;
    startup.hStdError = null_device;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
    const auto error = last_os_error();
    if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
    if (!started) return fail(os_error_text(error));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

}  // namespace sorvendale::platform
