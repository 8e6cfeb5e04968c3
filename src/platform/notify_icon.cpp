#include "platform/notify_icon.hpp"

namespace sorvendale::platform {

std::size_t utf16_cut(std::u16string_view text, std::size_t max_units) {
    if (text.size() <= max_units) return text.size();
    std::size_t keep = max_units;
    // A high surrogate as the last unit kept would lose its pair.
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    return keep;
}

}  // namespace sorvendale::platform
