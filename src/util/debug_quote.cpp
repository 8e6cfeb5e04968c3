// The second quoted form, kept apart from the other text functions because the character
// classes it needs come from ICU.
#include <unicode/uchar.h>

#include <cstdio>

#include "util/text.hpp"

namespace sorvendale {
namespace {

void append_hex_escape(std::string &out, char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
    out += buf;
}

bool needs_unicode_escape(char32_t cp) {
    // The plain space is itself a space separator and would otherwise be escaped below.
    if (cp == U' ') return false;
    switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
        return true;
    default:
        // Combining marks such as U+0301 are escaped as well, since they would merge with the
        // character before them.
        return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

}  // namespace

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (char32_t cp : to_code_points(text)) {
        switch (cp) {
        case U'"': out += "\\\""; break;
        case U'\\': out += "\\\\"; break;
        case U'\t': out += "\\t"; break;
        case U'\r': out += "\\r"; break;
        case U'\n': out += "\\n"; break;
        case U'\0': out += "\\0"; break;
        default:
            if (needs_unicode_escape(cp)) {
                append_hex_escape(out, cp);
            } else {
                append_utf8(out, cp);
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace sorvendale
