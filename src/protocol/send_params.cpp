#include <algorithm>

#include "protocol/frame.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

constexpr std::size_t k_max_body_chars = 1600;

// "+", a digit 1-9, then digits: 8 to 16 bytes in all.
bool is_e164(std::string_view to) {
    if (to.size() < 8 || to.size() > 16) return false;
    if (to[0] != '+' || to[1] < '1' || to[1] > '9') return false;
    return std::all_of(to.begin() + 2, to.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Unicode scalar values of UTF-8 text: the bytes that are not continuation bytes.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

Status validate_send_params(const CommandParams &params) {
    if (!is_e164(params.to)) return fail("recipient " + debug_quote(params.to) + " is not E.164");
    const std::size_t chars = char_count(params.body);
    if (chars < 1 || chars > k_max_body_chars || trim(params.body).empty()) {
        return fail("body must be 1-" + std::to_string(k_max_body_chars) + " characters");
    }
    return {};
}

}  // namespace sorvendale
