/*
 * Builds the quoted literal in one pass, alternating between copying a run of plain ASCII whole
 * and taking one code point that is escaped, copied or replaced.
 */
#include "util/json_writer.hpp"

#include "util/text.hpp"

namespace sorvendale::json {

void append_string(std::string &out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // Characters with a one-letter escape, and their letters.
    static constexpr std::string_view specials = "\"\\\b\t\n\f\r", letters = "\"\\btnfr";
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A run of printable ASCII needs no escape and no decoding.
        std::size_t plain = pos;
        while (plain < text.size()) {
            const auto byte = static_cast<unsigned char>(text[plain]);
            if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') break;
            ++plain;
        }
        if (plain > pos) {
            out.append(text.substr(pos, plain - pos));
            pos = plain;
            continue;
        }
        // next_code_point moves pos past what it read, so the bytes from start to pos can be
        // copied as they are. It has to move pos on invalid input too, or the loop would not end.
        const std::size_t start = pos;
        const auto cp = next_code_point(text, pos);
        if (!cp) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        if (*cp < 0x20 || *cp == U'"' || *cp == U'\\') {
            // An index into specials is also the index of the matching letter, so both strings
            // must keep the same order.
            const auto i = specials.find(static_cast<char>(*cp));
            if (i != std::string_view::npos) {
                out += '\\';
                out += letters[i];
            } else {
                out += "\\u00";
                out += hex[*cp >> 4];
                out += hex[*cp & 15];
            }
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    out += '"';
}

}  // namespace sorvendale::json
