/*
 * Passes the target to the system's URL handler through a hidden rundll32 process; success means
 * that this process started, not that the target opened.
 */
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

    HANDLE process = win::start_hidden(win::system_program(L"rundll32.exe"), std::move(line), nullptr);
    if (process == nullptr) return fail(os_error_text(last_os_error()));
    // Gives up only the handle; the process runs on.
    CloseHandle(process);
    return {};
}

}  // namespace sorvendale::platform
