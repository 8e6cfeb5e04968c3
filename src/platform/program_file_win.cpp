/*
 * Asks Windows for the running executable's path and for the final path behind another one,
 * growing a wide buffer until the answer fits and then narrowing it.
 */
#include <windows.h>

#include <vector>

#include "platform/os_error.hpp"
#include "platform/program_file.hpp"
#include "platform/win_util.hpp"

namespace sorvendale::platform {
Result<std::string> running_program_file() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return fail(os_error_text(last_os_error()));
        // A full buffer means the name was cut off.
        if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n)).value_or(std::string());
        // Doubling from 260 gives 520, 1040 and so on up to 33280, the first size past this limit,
        // where the search ends with an error.
        if (buf.size() >= 32768)
            return fail(os_error_text(std::error_code(ERROR_INSUFFICIENT_BUFFER, std::system_category())));
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> final_path_of(const std::string &path) {
    // Zero access rights are enough to ask for a name, and FILE_FLAG_BACKUP_SEMANTICS lets
    // directories be opened too.
    HANDLE file =
        CreateFileW(win::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<wchar_t> buf(MAX_PATH);
    DWORD n = 0;
    for (;;) {
        n = GetFinalPathNameByHandleW(file, buf.data(), static_cast<DWORD>(buf.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        // Too small a buffer gives the size needed, terminating zero included.
        if (n < buf.size()) break;
        buf.resize(n);
    }
    CloseHandle(file);
    // A failed call returns 0, which also ends the loop, so it is told apart only after the handle
    // is closed.
    if (n == 0) return std::nullopt;
    return win::narrow(std::wstring_view(buf.data(), n));
}

std::string program_file_name(const std::string &stem) { return stem + ".exe"; }

}  // namespace sorvendale::platform
