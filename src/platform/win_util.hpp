#pragma once
// Helpers shared by the Windows implementations only (included from *_win.cpp files).

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace sorvendale::platform::win {

// UTF-8 to UTF-16; invalid UTF-8 becomes U+FFFD.
inline std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// UTF-16 to UTF-8; with `strict`, nothing when the text holds an unpaired surrogate,
// otherwise such a surrogate becomes U+FFFD.
inline std::optional<std::string> narrow(std::wstring_view text, bool strict = false) {
    if (text.empty()) return std::string();
    const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
    const int n = WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// Appends one argument to a command line so that the standard argument rules read it back
// unchanged: quoted when it is empty or holds white space or a quotation mark.
inline void append_argument(std::wstring &line, std::wstring_view arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// A handle on the null device that child processes inherit.
inline HANDLE open_null_device() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The full path of a program of the system directory ("rundll32.exe"). Started by its bare
// name, the program would be looked for in the working directory before the system's.
std::wstring system_program(std::wstring_view file);

// What start_hidden creates processes with; tests put a recorder here.
using CreateProcessFn = decltype(&CreateProcessW);
extern CreateProcessFn create_process;

// Starts `application` with the command line `line`, without a console window, its input and
// error on the null device and its output on `output` (the null device when null). It inherits
// these handles only. The process handle, or null with the error left in GetLastError.
HANDLE start_hidden(const std::wstring &application, std::wstring line, HANDLE output);

// The process environment's value of `name` (what SetEnvironmentVariableW changes, not the C
// runtime's copy taken at start); nullopt when unset.
std::optional<std::wstring> env_wide(const char *name);

}  // namespace sorvendale::platform::win
