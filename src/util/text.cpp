/*
 * Escapes, hex-encodes, decodes, cuts and trims text held as UTF-8 bytes. next_code_point is the
 * shared decoder: validation, lossy repair, conversion to code points and trimming all step
 * through text with it, and it moves the position forward even on bad input, so their loops end.
 * append_utf8 is its inverse for valid code points.
 */
#include "util/text.hpp"

namespace sorvendale {
namespace {

const char k_hex[] = "0123456789abcdef";

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            // Bytes from 0x80 up fall to the else branch and pass unchanged. Byte 0x1b is written
            // as \x1b: 0x1b >> 4 is 1, and 0x1b & 15 is 11, digit b.
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += k_hex[c >> 4];
                out += k_hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string hex_lower(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += k_hex[c >> 4];
        out += k_hex[c & 15];
    }
    return out;
}

// `pos` must be below s.size(), as the first byte is read unchecked. On failure `pos` stops at the
// first byte that cannot continue the sequence: E2 82 41 moves it by two, to 41, and gives one
// failure, not two.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t &pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    // Only the second byte has special bounds: after E0 and F0 they refuse overlong forms, after
    // ED surrogates, after F4 values above U+10FFFF. Lead bytes C0 and C1 could only start
    // overlong forms and are refused outright.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2; cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3; cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4; cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return std::nullopt;
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 1; k < len; ++k, ++i) {
        if (i >= s.size()) {
            pos = i;
            return std::nullopt;
        }
        const unsigned char b = byte(i);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            pos = i;  // the maximal invalid subpart ends before this byte
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (!next_code_point(bytes, pos)) return false;
    }
    return true;
}

// Makes no range check: `cp` must be no surrogate and at most 0x10FFFF. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u32string to_code_points(std::string_view text) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) out += next_code_point(text, pos).value_or(U'\uFFFD');
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) append_utf8(out, next_code_point(bytes, pos).value_or(U'\uFFFD'));
    return out;
}

std::string truncate_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // text[limit] exists here, the text being longer. With 61 C3 A9 and limit 2, A9 is a
    // continuation byte, so the cut moves back to 1 and keeps only 61.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// The White_Space property is a fixed set of 25 code points, stable since Unicode 6.3.
bool is_white_space(char32_t cp) {
    if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
    switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Gives a view into the caller's storage, which must outlive it. An undecodable sequence counts as
// non-space and stops the trimming at either end.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        auto cp = next_code_point(text, next);
        if (!cp || !is_white_space(*cp)) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        // Goes back over at most four bytes, the longest UTF-8 sequence. For 78 E3 80 80 it moves
        // from index 3 to 1, where U+3000 decodes and is cut.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        std::size_t next = start;
        auto cp = next_code_point(text, next);
        // `next` must land on `end`; otherwise stray continuation bytes follow the decoded
        // character and must stay.
        if (!cp || next != end || !is_white_space(*cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace sorvendale
