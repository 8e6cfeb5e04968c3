/*
 * Launches a Windows program that runs on by itself. start_detached builds one command line, gives
 * the child inheritable copies of the three standard handles and, once CreateProcessW has
 * returned, closes the copies and the process handles here; the child has its own inherited
 * handles and keeps its streams.
 */
#include <windows.h>

#include "platform/detached_process.hpp"
#include "platform/os_error.hpp"
#include "platform/win_util.hpp"

namespace sorvendale::platform {
namespace {

// An inheritable copy of a standard handle, so the child shares this program's streams.
HANDLE inheritable_std_handle(DWORD which) {
    HANDLE h = GetStdHandle(which);
    // Both values mean there is no stream to copy; close_copy skips the same two.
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
    const std::wstring wide_program = win::widen(program);
    std::wstring line;
    win::append_argument(line, wide_program);
    for (const std::string &arg : args) win::append_argument(line, win::widen(arg));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inheritable_std_handle(STD_INPUT_HANDLE);
    si.hStdOutput = inheritable_std_handle(STD_OUTPUT_HANDLE);
    si.hStdError = inheritable_std_handle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
    // must be on for STARTF_USESTDHANDLES to work.
    BOOL started = CreateProcessW(wide_program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, nullptr, &si, &pi);
    // Taken before the handles are closed, since CloseHandle can overwrite the last error.
    const std::error_code err = started ? std::error_code() : last_os_error();
    close_copy(si.hStdInput);
    close_copy(si.hStdOutput);
    close_copy(si.hStdError);
    if (!started) return fail(os_error_text(err));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

}  // namespace sorvendale::platform
