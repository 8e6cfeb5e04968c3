#pragma once
// UTF-8 <-> UTF-16 conversion for the registry and other UTF-16 system interfaces.

#include <string>
#include <string_view>

namespace sorvendale {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

}  // namespace sorvendale
