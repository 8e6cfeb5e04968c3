#pragma once
// UTF-8 <-> UTF-16 for the Windows interfaces (only the *_win.cpp files include this).

#include <string>
#include <string_view>

namespace sorvendale {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen_utf8(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string narrow_utf16(std::wstring_view text);

}  // namespace sorvendale
