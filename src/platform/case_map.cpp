/*
 * Lowers text through ICU's UTF-16 strings with the root locale; malformed UTF-8 turns into
 * replacement characters instead of failing.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/case_map.hpp"

namespace sorvendale::platform {

std::string lower_case(std::string_view utf8) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace sorvendale::platform
