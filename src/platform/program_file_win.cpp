#include "platform/program_file.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string_view>
#include <vector>

#include "platform/os_error.hpp"
#include "util/utf16.hpp"

namespace sorvendale {
namespace {

std::string narrow(const wchar_t *text, std::size_t n) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t *>(text), n));
}

}  // namespace

Result<std::string> running_program_file() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return fail(os_error_message(static_cast<int>(GetLastError())));
        // A full buffer means the name was cut off.
        if (n < buf.size()) return narrow(buf.data(), n);
        if (buf.size() >= 32768) return fail(os_error_message(ERROR_INSUFFICIENT_BUFFER));
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> final_path_of(const std::string &path) {
    std::u16string wide = utf8_to_utf16(path);
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
    if (n == 0) return std::nullopt;
    return narrow(buf.data(), n);
}

std::string program_file_name(const std::string &stem) { return stem + ".exe"; }

}  // namespace sorvendale
