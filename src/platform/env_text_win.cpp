/*
 * Reads variables from the Windows process environment as UTF-16 through read_wide. env_text
 * converts the value to UTF-8 and refuses invalid Unicode; the path functions build their paths
 * from the wide string directly, so no conversion can alter a name.
 */
#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "platform/env_text.hpp"

namespace sorvendale {
namespace {

// The process environment itself (what SetEnvironmentVariableW changes), not the C runtime's
// copy of it taken at start.
std::optional<std::wstring> read_wide(const char *name) {
    std::wstring wname(name, name + std::char_traits<char>::length(name));
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        // Only this error means unset; any other zero result reads as an empty value. The last
        // error is cleared beforehand so that an old one cannot be mistaken for it.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();
    }
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    // The first call counts the terminating null, the second does not: for "abc" n is 4, then 3,
    // and the resize drops the terminator.
    value.resize(n);
    return value;
}

}  // namespace

std::optional<std::string> env_text(const char *name) {
    const auto wide = read_wide(name);
    if (!wide) return std::nullopt;
    // WideCharToMultiByte fails on a length of zero, so an empty value is answered before it.
    if (wide->empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide->data(),
                                      static_cast<int>(wide->size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;  // a lone surrogate: not valid Unicode
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide->data(), static_cast<int>(wide->size()),
                        out.data(), n, nullptr, nullptr);
    return out;
}

std::optional<std::filesystem::path> env_path(const char *name) {
    const auto wide = read_wide(name);
    if (!wide) return std::nullopt;
    return std::filesystem::path(*wide);
}

std::vector<std::filesystem::path> env_path_list(const char *name) {
    std::vector<std::filesystem::path> out;
    const auto wide = read_wide(name);
    if (!wide) return out;
    std::wstring_view rest(*wide);
    while (true) {
        const auto sep = rest.find(L';');
        const std::wstring_view entry = rest.substr(0, sep);
        if (!entry.empty()) out.emplace_back(std::wstring(entry));
        if (sep == std::wstring_view::npos) break;
        rest.remove_prefix(sep + 1);
    }
    return out;
}

}  // namespace sorvendale
