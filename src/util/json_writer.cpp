#include "util/json_writer.hpp"

#include "util/text.hpp"

namespace sorvendale::json {

void append_string(std::string &out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const auto cp = next_code_point(text, pos);
        if (!cp) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        switch (*cp) {
        case U'"': out += "\\\""; break;
        case U'\\': out += "\\\\"; break;
        case U'\b': out += "\\b"; break;
        case U'\t': out += "\\t"; break;
        case U'\n': out += "\\n"; break;
        case U'\f': out += "\\f"; break;
        case U'\r': out += "\\r"; break;
        default:
            if (*cp < 0x20) {
                out += "\\u00";
                out += hex[*cp >> 4];
                out += hex[*cp & 15];
            } else {
                out.append(text.substr(start, pos - start));
            }
        }
    }
    out += '"';
}

}  // namespace sorvendale::json
