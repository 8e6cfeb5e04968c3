#include <windows.h>

#include "platform/case_map.hpp"
#include "platform/win_util.hpp"

namespace sorvendale::platform {
namespace {

WORD char_type(DWORD info, wchar_t c) {
    WORD type = 0;
    GetStringTypeW(info, &c, 1, &type);
    return type;
}

bool is_cased(wchar_t c) { return (char_type(CT_CTYPE1, c) & (C1_UPPER | C1_LOWER)) != 0; }

bool is_case_ignorable(wchar_t c) {
    return c == L'\'' || c == L'.' || c == L':' || c == 0x00B7 || c == 0x00AD || c == 0x2019 ||
           (char_type(CT_CTYPE3, c) & C3_NONSPACING) != 0;
}

// Whether a cased letter comes before `i` (step -1) or after it (step 1), past case-ignorable
// characters.
bool cased_beside(const std::wstring &text, std::size_t i, int step) {
    for (std::size_t j = i + step; j < text.size(); j += step) {
        if (is_case_ignorable(text[j])) continue;
        return is_cased(text[j]);
    }
    return false;
}

}  // namespace

std::string lower_case(std::string_view utf8) {
    const std::wstring text = win::widen(utf8);
    if (text.empty()) return {};
    const DWORD flags = LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING;
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, text.data(), static_cast<int>(text.size()),
                                nullptr, 0, nullptr, nullptr, 0);
    std::wstring lower(static_cast<std::size_t>(n), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, flags, text.data(), static_cast<int>(text.size()), lower.data(), n,
                  nullptr, nullptr, 0);
    // The system's mapping is the simple one, unit for unit. The full mapping differs from it in
    // two places only: capital I with dot above (i and a combining dot), and the final sigma at
    // the end of a word.
    if (lower.size() != text.size()) return win::narrow(lower).value_or("");
    std::wstring full;
    full.reserve(lower.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 0x0130) {
            full += L"i\u0307";
        } else if (text[i] == 0x03A3 && cased_beside(text, i, -1) && !cased_beside(text, i, 1)) {
            full += wchar_t(0x03C2);
        } else {
            full += lower[i];
        }
    }
    return win::narrow(full).value_or("");
}

}  // namespace sorvendale::platform
