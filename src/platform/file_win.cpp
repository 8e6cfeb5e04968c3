#include <windows.h>

#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "platform/win_util.hpp"

namespace sorvendale::platform {

// The new file takes the ACLs of its directory, which in the user's profile are private.
std::optional<ReplaceFailure> replace_through_temp(const std::string &temp, const std::string &target,
                                                   const std::string &, std::string_view bytes) {
    const std::wstring wtemp = win::widen(temp);
    HANDLE file =
        CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ReplaceFailure{ReplaceStep::create, last_os_error()};
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            const auto error = last_os_error();
            CloseHandle(file);
            return ReplaceFailure{ReplaceStep::write, error};
        }
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file)) {
        const auto error = last_os_error();
        CloseHandle(file);
        return ReplaceFailure{ReplaceStep::write, error};
    }
    if (!CloseHandle(file)) return ReplaceFailure{ReplaceStep::write, last_os_error()};
    if (!MoveFileExW(wtemp.c_str(), win::widen(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const auto error = last_os_error();
        DeleteFileW(wtemp.c_str());
        return ReplaceFailure{ReplaceStep::rename, error};
    }
    return std::nullopt;
}

std::error_code remove_file(const std::string &path) {
    if (!DeleteFileW(win::widen(path).c_str())) return last_os_error();
    return {};
}

std::variant<std::string, ReadFailure> read_whole_file(const std::string &path) {
    HANDLE file = CreateFileW(win::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        return ReadFailure{std::error_code(static_cast<int>(err), std::system_category()),
                           err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND};
    }
    std::string data;
    char buf[8192];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buf, sizeof buf, &n, nullptr)) {
            const auto error = last_os_error();
            CloseHandle(file);
            return ReadFailure{error, false};
        }
        if (n == 0) break;
        data.append(buf, n);
    }
    CloseHandle(file);
    return data;
}

}  // namespace sorvendale::platform
