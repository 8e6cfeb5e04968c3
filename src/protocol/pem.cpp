/*
 * Wraps bytes in labelled Base64 text and reads them back. Both directions build their marker
 * lines with the same helper, so a text is found again only under exactly the same label. Decoding
 * cuts out what lies between the markers, drops white space and leaves the checking of the rest to
 * the Base64 decoder.
 */
#include "protocol/pem.hpp"

#include "protocol/base64.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

constexpr std::size_t k_line_length = 64;

std::string boundary(std::string_view word, std::string_view label) {
    std::string line = "-----";
    line += word;
    line += ' ';
    line += label;
    line += "-----";
    return line;
}

// Invalid UTF-8 bytes are kept, so that the Base64 step refuses them.
std::string without_white_space(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        auto cp = next_code_point(text, pos);
        if (cp && is_white_space(*cp)) continue;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

}  // namespace

std::string pem_encode(std::string_view label, std::string_view bytes) {
    const std::string body = base64_encode(bytes);
    std::string out = boundary("BEGIN", label) + "\n";
    // 50 bytes give 68 Base64 characters: one line of 64 and one of 4, as append stops at the end
    // of the body. An empty body adds no line.
    for (std::size_t i = 0; i < body.size(); i += k_line_length) {
        out.append(body, i, k_line_length);
        out += '\n';
    }
    out += boundary("END", label) + "\n";
    return out;
}

Result<std::string> pem_decode(std::string_view text, std::string_view label) {
    const std::string begin = boundary("BEGIN", label);
    const std::string end = boundary("END", label);
    const std::size_t begin_at = text.find(begin);
    if (begin_at == std::string_view::npos) return fail("no " + begin + " line");
    const std::size_t body_at = begin_at + begin.size();
    // Searching from body_at passes over an end line that stands before the begin line.
    const std::size_t end_at = text.find(end, body_at);
    if (end_at == std::string_view::npos) return fail("no " + end + " line");
    auto bytes = base64_decode(without_white_space(text.substr(body_at, end_at - body_at)));
    if (!bytes) return fail("PEM body: " + bytes.error());
    return bytes;
}

}  // namespace sorvendale
