#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "platform/env_text.hpp"
#include "platform/win_util.hpp"

namespace sorvendale {

std::optional<std::string> env_text(const char *name) {
    const auto wide = platform::win::env_wide(name);
    if (!wide) return std::nullopt;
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
    const auto wide = platform::win::env_wide(name);
    if (!wide) return std::nullopt;
    return std::filesystem::path(*wide);
}

std::vector<std::filesystem::path> env_path_list(const char *name) {
    std::vector<std::filesystem::path> out;
    const auto wide = platform::win::env_wide(name);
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
