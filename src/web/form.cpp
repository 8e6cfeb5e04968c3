/*
 * Turns URL-encoded text into decoded name and value pairs and looks values up by name. Text is
 * split at its separators before decoding, so an encoded %26 or %3D stays data.
 */
#include "web/form.hpp"

#include "util/text.hpp"

namespace sorvendale {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

FormPairs parse_form(std::string_view text) {
    FormPairs pairs;
    std::size_t start = 0;
    // When `start` equals the size, the last piece is empty and skipped, and `start` then passes
    // the size and ends the loop. "a=1&&b" gives (a, 1) and (b, empty).
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pairs.push_back(parse_form_pair(text.substr(start, end - start)));
        start = end + 1;
    }
    return pairs;
}

std::pair<std::string, std::string> parse_form_pair(std::string_view piece) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return {percent_decode(piece), std::string()};
    return {percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1))};
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            // %C3 gives 12 * 16 + 3 = 195, one byte.
            bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Repair waits until all bytes are joined, as one character may span several escapes: %C3%A9
    // is a single U+00E9.
    return utf8_lossy(bytes);
}

std::string pair_value(const FormPairs &pairs, std::string_view name) {
    for (const auto &[n, v] : pairs) {
        if (n == name) return v;
    }
    return std::string();
}

}  // namespace sorvendale
