#include <windows.h>

#include "platform/os_error.hpp"
#include "platform/utf16_win.hpp"
#include "util/text.hpp"

namespace sorvendale {

std::string os_error_text(int code) {
    wchar_t *buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string message;
    if (n > 0 && buffer != nullptr) message = narrow_utf16(std::wstring_view(buffer, n));
    if (buffer != nullptr) ::LocalFree(buffer);
    std::string text(trim(message));
    if (text.empty()) text = "Unknown error";
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace sorvendale
