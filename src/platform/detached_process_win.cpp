#include "platform/detached_process.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/os_error.hpp"
#include "util/utf16.hpp"

namespace sorvendale {
namespace {

// An inheritable copy of a standard handle, so the child shares this program's streams.
HANDLE inheritable_std_handle(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return h;
    HANDLE copy = nullptr;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, h, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
    return copy;
}

void close_copy(HANDLE h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

}  // namespace

Status start_detached(const std::string &program, const std::vector<std::string> &args) {
    std::u16string wide_program = utf8_to_utf16(program);
    std::u16string wide_line = utf8_to_utf16(windows_command_line(program, args));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inheritable_std_handle(STD_INPUT_HANDLE);
    si.hStdOutput = inheritable_std_handle(STD_OUTPUT_HANDLE);
    si.hStdError = inheritable_std_handle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(reinterpret_cast<LPCWSTR>(wide_program.c_str()),
                                  reinterpret_cast<LPWSTR>(wide_line.data()), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, nullptr, &si, &pi);
    DWORD err = started ? 0 : GetLastError();
    close_copy(si.hStdInput);
    close_copy(si.hStdOutput);
    close_copy(si.hStdError);
    if (!started) return fail(os_error_message(static_cast<int>(err)));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

}  // namespace sorvendale
