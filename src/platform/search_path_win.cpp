/*
 * Applies the semicolon rules on Windows and reads PATH as UTF-16, asking for the size first and
 * the text second, then converts it to UTF-8.
 */
#include <windows.h>

#include "platform/search_path.hpp"
#include "platform/win_util.hpp"

namespace sorvendale {

std::vector<std::string> split_search_path(std::string_view value) {
    return split_search_path_windows(value);
}

std::optional<std::string> search_path_variable() {
    for (;;) {
        const DWORD needed = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
        if (needed == 0) return std::nullopt;
        std::wstring value(needed, L'\0');
        ::SetLastError(ERROR_SUCCESS);
        const DWORD got = ::GetEnvironmentVariableW(L"PATH", value.data(), needed);
        // Zero is also the length of an empty value; only the error code, cleared beforehand,
        // tells it from a failure.
        if (got == 0 && ::GetLastError() != ERROR_SUCCESS) return std::nullopt;
        // `needed` counts the terminating null and `got` does not, so a value that fitted is
        // always shorter.
        if (got < needed) {
            value.resize(got);
            return platform::win::narrow(value).value_or(std::string());
        }
        // Grown in between: ask again.
    }
}

}  // namespace sorvendale
