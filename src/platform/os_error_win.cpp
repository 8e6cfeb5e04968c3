/*
 * Turns Windows error codes into text: those of the system category go through FormatMessageW,
 * others supply their own message.
 */
#include <windows.h>

#include "platform/os_error.hpp"
#include "platform/win_util.hpp"

namespace sorvendale::platform {
namespace {

std::string system_message(DWORD code) {
    wchar_t *buffer = nullptr;
    // The system allocates the text and stores its address in `buffer`, hence the cast of a
    // pointer to a pointer. Inserts such as %1 stay as they are, since no arguments are passed.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text = n > 0 ? std::wstring(buffer, n) : std::wstring();
    if (buffer != nullptr) LocalFree(buffer);
    // System messages usually end with a line break, which would split the text from its "(os
    // error N)".
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) return "Unknown error";
    return win::narrow(text).value_or("Unknown error");
}

}  // namespace

std::string os_error_text(const std::error_code &error) {
    const std::string text = error.category() == std::system_category()
                                 ? system_message(static_cast<DWORD>(error.value()))
                                 : error.message();
    return text + " (os error " + std::to_string(error.value()) + ")";
}

std::error_code last_os_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace sorvendale::platform
