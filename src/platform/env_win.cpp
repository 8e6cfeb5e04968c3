/*
 * Reads variables from the Windows process environment through win::env_wide, which keeps unset
 * apart from empty. env_os and env_text both narrow its result and differ only in the second
 * argument to win::narrow.
 */
#include <windows.h>

#include "platform/env.hpp"
#include "platform/win_util.hpp"

namespace sorvendale::platform {

std::optional<std::wstring> win::env_wide(const char *name) {
    const std::wstring wname = win::widen(name);
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();
    }
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    // Drops the terminating null, which the size query counts and the second call leaves out of
    // its result.
    value.resize(n);
    return value;
}

// Paths travel as UTF-8 inside the program, so an unpaired surrogate reads as U+FFFD.
std::optional<std::string> env_os(const char *name) {
    auto value = win::env_wide(name);
    if (!value) return std::nullopt;
    return win::narrow(*value);
}

std::optional<std::string> env_text(const char *name) {
    auto value = win::env_wide(name);
    if (!value) return std::nullopt;
    return win::narrow(*value, true);
}

}  // namespace sorvendale::platform
