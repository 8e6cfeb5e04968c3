/*
 * Encodes bytes as Base64 and decodes it strictly. The encoder turns each three bytes into four
 * characters and pads what is left; the decoder gathers six bits per character and gives out a
 * byte whenever eight are there. Both rest on the same alphabet, from which the decoding table is
 * built at compile time, so the two directions cannot drift apart.
 */
#include "protocol/base64.hpp"

#include <array>
#include <cstdint>

namespace sorvendale {
namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    // -1 marks a byte outside the alphabet. '=' is one of these, so padding in the middle of a
    // text is refused like any other wrong character.
    for (auto &v : table) v = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto k_decode = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                          static_cast<unsigned char>(bytes[i + 1]) << 8 |
                          static_cast<unsigned char>(bytes[i + 2]);
        // The 24 bits are cut into four sixes: "Man" is 0x4D616E, which gives 19, 22, 5 and 46,
        // written "TWFu".
        out += k_alphabet[n >> 18];
        out += k_alphabet[(n >> 12) & 63];
        out += k_alphabet[(n >> 6) & 63];
        out += k_alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += k_alphabet[n >> 18];
        out += k_alphabet[(n >> 12) & 63];
        // One byte left over gives two characters and "==", two bytes give three characters and
        // "=".
        out += rest == 2 ? k_alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return fail("Base64 length is not a multiple of 4");
    std::size_t padding = 0;
    // At most two '=' are taken off; a third stays among the data and fails the table lookup.
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t data_chars = text.size() - padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_chars; ++i) {
        const std::int8_t v = k_decode[static_cast<unsigned char>(text[i])];
        if (v < 0) return fail("invalid Base64 character at offset " + std::to_string(i));
        // Bits already given out are not cleared; they move up and off the top, and only the low
        // `bits` bits still count.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    // The bits left over carry no data and must be zero (4 before "==", 2 before "=").
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("Base64 text has non-zero trailing bits");
    return out;
}

}  // namespace sorvendale
