/*
 * Reads JSON straight into the caller's variables, without building a tree. read_whole runs one
 * ValueReader on a Reader and then checks that nothing follows; the typed methods each read one
 * value of the expected kind, and containers are walked by each_member and each_element. They
 * share one position that only moves forward and one error text that keeps the first fault with
 * its line and column. False from a reading method means that a fault was recorded, so callers
 * return at once. Values without a target are checked by skip and dropped.
 */
#include "util/json_reader.hpp"

#include <algorithm>
#include <limits>

#include "util/text.hpp"

namespace sorvendale::json {
namespace {

constexpr int k_max_depth = 128;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal integer text (optional "-", digits only) to int64; false when out of range.
bool parse_int64(std::string_view lit, std::int64_t &out) {
    const bool negative = !lit.empty() && lit.front() == '-';
    if (negative) lit.remove_prefix(1);
    // Accumulate as a negative number so that -2^63 fits.
    std::int64_t value = 0;
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    for (char c : lit) {
        const int d = c - '0';
        // Tests that value * 10 - d stays in range without computing it; the division rounds
        // toward zero, which gives the exact bound for negative numbers. With value
        // -922337203685477580, the digit 8 passes and gives the minimum, while for 9 the bound is
        // -922337203685477579 and the number is refused.
        if (value < (min + d) / 10) return false;
        value = value * 10 - d;
    }
    if (!negative) {
        // Without a sign this is 9223372036854775808, one more than int64 holds, and negating it
        // would overflow.
        if (value == min) return false;
        value = -value;
    }
    out = value;
    return true;
}

std::string with_position(std::string_view text, std::size_t consumed, std::string_view fault) {
    consumed = std::min(consumed, text.size());
    const std::string_view read = text.substr(0, consumed);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    const std::size_t last_break = read.rfind('\n');
    const std::size_t column = last_break == std::string_view::npos ? consumed : consumed - last_break - 1;
    std::string out(fault);
    out += " at line " + std::to_string(line) + " column " + std::to_string(column);
    return out;
}

}  // namespace

bool Reader::fail_at(std::size_t consumed, std::string_view fault) {
    // Only the first fault is kept. The constant false lets callers fail in a single return.
    if (error_.empty()) error_ = with_position(text_, consumed, fault);
    return false;
}

void Reader::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Positions at the first byte of a value; a missing or impossible start is a fault.
bool Reader::value_start() {
    // No value is started once a fault is recorded, even if a caller ignored the false it got.
    if (!error_.empty()) return false;
    skip_ws();
    if (pos_ >= text_.size()) return fail_at(pos_, "EOF while parsing a value");
    switch (text_[pos_]) {
        case 'n':
        case 't':
        case 'f':
        case '"':
        case '[':
        case '{':
        case '-':
            return true;
        default:
            if (is_digit(text_[pos_])) return true;
            return fail_here("expected value");
    }
}

// Looks at one byte and consumes only whitespace; the word itself still has to be read, and a
// misspelt one is reported then.
bool Reader::at_null() {
    skip_ws();
    return pos_ < text_.size() && text_[pos_] == 'n';
}

bool Reader::scan_literal(std::string_view word) {
    // Goes byte by byte so that the fault points at the first wrong byte. What follows the word is
    // left to the caller: in nullx the x is found by the enclosing container or by finish.
    for (char c : word) {
        if (pos_ >= text_.size()) return fail_at(pos_, "EOF while parsing a value");
        if (text_[pos_] != c) return fail_here("expected ident");
        ++pos_;
    }
    return true;
}

// Expects the position at a minus or a digit, which value_start and the callers ensure. Checks the
// JSON grammar and returns the text unconverted, as a view into the input. A fraction or an
// exponent makes integral false, so 1.0 and 1e2 do not count as integers.
bool Reader::scan_number(std::string_view &literal, bool &integral) {
    const std::size_t start = pos_;
    integral = true;
    // Takes one or more digits, so a lone minus, 1. and 1e are faults.
    const auto digits = [&]() {
        if (pos_ >= text_.size()) return fail_at(pos_, "EOF while parsing a value");
        if (!is_digit(text_[pos_])) return fail_here("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        return true;
    };
    if (text_[pos_] == '-') ++pos_;
    // A leading zero must stand alone: 0 and 0.5 pass, 01 does not.
    if (pos_ < text_.size() && text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) return fail_here("invalid number");
    } else if (!digits()) {
        return false;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        integral = false;
        if (!digits()) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        integral = false;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digits()) return false;
    }
    literal = text_.substr(start, pos_ - start);
    return true;
}

bool Reader::scan_hex4(char32_t &unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ >= text_.size()) return fail_at(pos_, "EOF while parsing a string");
        const int h = hex_value(text_[pos_]);
        if (h < 0) return fail_here("invalid escape");
        unit = unit * 16 + static_cast<char32_t>(h);
        ++pos_;
    }
    return true;
}

// Just after a backslash inside a string.
bool Reader::scan_escape(std::string *out) {
    // The two strings run in parallel: n is at index 5 in letters, and meanings has the line feed
    // there.
    static constexpr std::string_view letters = "\"\\/bfnrt", meanings = "\"\\/\b\f\n\r\t";
    if (pos_ >= text_.size()) return fail_at(pos_, "EOF while parsing a string");
    const char e = text_[pos_++];
    if (const auto i = letters.find(e); i != std::string_view::npos) {
        if (out) *out += meanings[i];
        return true;
    }
    if (e != 'u') return fail_at(pos_, "invalid escape");
    char32_t cp = 0;
    if (!scan_hex4(cp)) return false;
    // A low half may only follow a high one, so it cannot come first.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(pos_, "lone surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // substr shortens at the end of the input, so a high half there is reported as a lone
        // surrogate without reading past the end.
        if (text_.substr(pos_, 2) != "\\u") return fail_at(pos_, "lone surrogate in hex escape");
        pos_ += 2;
        char32_t low = 0;
        if (!scan_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail_at(pos_, "lone surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) append_utf8(*out, cp);
    return true;
}

// At the opening quote; reads through the closing one. `out` may be null (skipping).
bool Reader::scan_string(std::string *out) {
    ++pos_;
    for (;;) {
        if (pos_ >= text_.size()) return fail_at(pos_, "EOF while parsing a string");
        const char c = text_[pos_];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c == '\\') {
            ++pos_;
            if (!scan_escape(out)) return false;
            continue;
        }
        if (byte < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        if (byte < 0x80) {
            if (out) *out += c;
            ++pos_;
            continue;
        }
        const std::size_t start = pos_;
        // On success pos_ has moved past the sequence, so start is kept for copying the bytes
        // unchanged; a fault is placed at the first byte of the sequence.
        if (!next_code_point(text_, pos_)) return fail_at(start + 1, "invalid unicode code point");
        if (out) out->append(text_.substr(start, pos_ - start));
    }
}

bool Reader::enter() {
    // Bounds the recursion through each_member and each_element: the container that would make the
    // depth 129 is refused. Both lower depth_ only when they reach the closing bracket; after a
    // fault no further value is read, so the count no longer matters.
    if (++depth_ > k_max_depth) return fail_here("recursion limit exceeded");
    return true;
}

// At "{"; for each member calls on_key(key) right after the key (so that a fault about the key is
// reported there), then on_value() before its value, which on_value must read.
template <class K, class V>
bool Reader::each_member(K &&on_key, V &&on_value) {
    if (!enter()) return false;
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        --depth_;
        return true;
    }
    for (;;) {
        if (pos_ >= text_.size()) return fail_at(pos_, "EOF while parsing an object");
        if (text_[pos_] != '"') return fail_here("key must be a string");
        std::string key;
        if (!scan_string(&key) || !on_key(std::move(key))) return false;
        skip_ws();
        if (pos_ >= text_.size()) return fail_at(pos_, "EOF while parsing an object");
        if (text_[pos_] != ':') return fail_here("expected `:`");
        ++pos_;
        if (!on_value()) return false;
        skip_ws();
        if (pos_ >= text_.size()) return fail_at(pos_, "EOF while parsing an object");
        if (text_[pos_] == '}') {
            ++pos_;
            --depth_;
            return true;
        }
        if (text_[pos_] != ',') return fail_here("expected `,` or `}`");
        ++pos_;
        skip_ws();
        // Tested here because the next round would report a closing brace as a key that is not a
        // string.
        if (pos_ < text_.size() && text_[pos_] == '}') return fail_here("trailing comma");
    }
}

// At "["; calls on_element(index) with the position before each element, which it must read.
template <class F>
bool Reader::each_element(F &&on_element) {
    if (!enter()) return false;
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        --depth_;
        return true;
    }
    for (std::size_t index = 0;; ++index) {
        if (!on_element(index)) return false;
        skip_ws();
        if (pos_ >= text_.size()) return fail_at(pos_, "EOF while parsing a list");
        if (text_[pos_] == ']') {
            ++pos_;
            --depth_;
            return true;
        }
        if (text_[pos_] != ',') return fail_here("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == ']') return fail_here("trailing comma");
    }
}

// At the first byte of a scalar (null, true, false, a string or a number): reads it whole.
bool Reader::skip_scalar() {
    switch (text_[pos_]) {
        case 'n':
            return scan_literal("null");
        case 't':
            return scan_literal("true");
        case 'f':
            return scan_literal("false");
        case '"':
            return scan_string(nullptr);
        default: {
            std::string_view literal;
            bool integral = false;
            return scan_number(literal, integral);
        }
    }
}

// Inside an object, at where a key must start: the key and its ":".
bool Reader::skip_key() {
    if (pos_ >= text_.size()) return fail_at(pos_, "EOF while parsing an object");
    if (text_[pos_] != '"') return fail_here("key must be a string");
    if (!scan_string(nullptr)) return false;
    skip_ws();
    if (pos_ >= text_.size()) return fail_at(pos_, "EOF while parsing an object");
    if (text_[pos_] != ':') return fail_here("expected `:`");
    ++pos_;
    return true;
}

// Without recursion, so that a skipped value may nest to any depth: `open` holds the brackets of
// the containers entered so far. Faults are those of each_element and each_member.
bool Reader::skip() {
    // For {"a":[1,{}]} the brace is pushed and the key read, then the square bracket is pushed and
    // 1 read. The comma leads back to the outer loop, where the empty {} is complete at once and
    // is not pushed. The inner loop then pops the list and the object, and an empty stack ends the
    // value.
    std::vector<char> open;
    for (;;) {
        if (!value_start()) return false;
        const char c = text_[pos_];
        if (c == '[' || c == '{') {
            ++pos_;
            skip_ws();
            if (pos_ < text_.size() && text_[pos_] == (c == '[' ? ']' : '}')) {
                ++pos_;
            } else {
                open.push_back(c);
                if (c == '{' && !skip_key()) return false;
                continue;
            }
        } else if (!skip_scalar()) {
            return false;
        }
        // A value is complete: close what ends here, then go on after a ",".
        for (;;) {
            if (open.empty()) return true;
            const bool list = open.back() == '[';
            const char close = list ? ']' : '}';
            skip_ws();
            if (pos_ >= text_.size())
                return fail_at(pos_, list ? "EOF while parsing a list" : "EOF while parsing an object");
            if (text_[pos_] == close) {
                ++pos_;
                open.pop_back();
                continue;
            }
            if (text_[pos_] != ',') return fail_here(list ? "expected `,` or `]`" : "expected `,` or `}`");
            ++pos_;
            skip_ws();
            if (pos_ < text_.size() && text_[pos_] == close) return fail_here("trailing comma");
            if (!list && !skip_key()) return false;
            break;
        }
    }
}

// The value at the position is of the wrong kind: scalars are read whole first (so that a
// malformed one is reported as such), containers are reported at their bracket.
bool Reader::invalid_type(std::string_view expected) {
    // Returns false on each path. Where a string is expected, 1.5 is named as a floating point
    // with its digits, and 15 as an integer.
    std::string found;
    switch (text_[pos_]) {
        case 'n':
            if (!scan_literal("null")) return false;
            found = "null";
            break;
        case 't':
            if (!scan_literal("true")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            if (!scan_literal("false")) return false;
            found = "boolean `false`";
            break;
        case '"':
            if (!scan_string(nullptr)) return false;
            found = "string";
            break;
        case '[':
            return fail_here(std::string("invalid type: sequence, expected ").append(expected));
        case '{':
            return fail_here(std::string("invalid type: map, expected ").append(expected));
        default: {
            std::string_view literal;
            bool integral = false;
            if (!scan_number(literal, integral)) return false;
            found = std::string(integral ? "integer `" : "floating point `").append(literal) + "`";
        }
    }
    return fail_at(pos_, "invalid type: " + found + ", expected " + std::string(expected));
}

bool Reader::text(std::string &out) {
    if (!value_start()) return false;
    if (text_[pos_] != '"') return invalid_type("a string");
    // Read into a local, so out keeps its old content when the string is faulty.
    std::string value;
    if (!scan_string(&value)) return false;
    out = std::move(value);
    return true;
}

bool Reader::int64(std::int64_t &out) {
    if (!value_start()) return false;
    const char c = text_[pos_];
    if (c != '-' && !is_digit(c)) return invalid_type("i64");
    std::string_view literal;
    bool integral = false;
    if (!scan_number(literal, integral)) return false;
    // Decided by the spelling and not the value: 1.0 is refused although it is whole.
    if (!integral) {
        return fail_at(pos_, "invalid type: floating point `" + std::string(literal) + "`, expected i64");
    }
    if (!parse_int64(literal, out)) {
        return fail_at(pos_, "invalid value: integer `" + std::string(literal) + "`, expected i64");
    }
    return true;
}

bool Reader::text_list(std::vector<std::string> &out) {
    if (!value_start()) return false;
    if (text_[pos_] != '[') return invalid_type("a sequence");
    std::vector<std::string> list;
    // The new element is created first and filled in place; on a fault the local list is dropped
    // and out stays untouched.
    if (!each_element([&](std::size_t) { return text(list.emplace_back()); })) return false;
    out = std::move(list);
    return true;
}

bool Reader::text_map(std::map<std::string, std::string> &out) {
    if (!value_start()) return false;
    if (text_[pos_] != '{') return invalid_type("a map");
    std::map<std::string, std::string> map;
    std::string key;
    const auto on_key = [&](std::string &&k) {
        key = std::move(k);
        return true;
    };
    const auto on_value = [&] {
        std::string value;
        if (!text(value)) return false;
        // The key waits in the outer variable between the two callbacks. A repeated key replaces
        // the earlier value, unlike in record, where a repeated member is a fault.
        map.insert_or_assign(std::move(key), std::move(value));
        return true;
    };
    if (!each_member(on_key, on_value)) return false;
    out = std::move(map);
    return true;
}

// Reads a record in either of two forms: an array gives the members by position, an object by
// name. A member's reader runs as soon as its value is reached, so a later fault can leave the
// targets of earlier members already changed.
bool Reader::record(std::string_view expected, std::initializer_list<Member> members) {
    if (!value_start()) return false;
    const Member *const fields = members.begin();
    const std::size_t count = members.size();
    std::vector<bool> seen(count, false);
    const auto length_fault = [&](std::size_t length) {
        return fail_at(pos_, "invalid length " + std::to_string(length) + ", expected " +
                                 std::string(expected) + " with " + std::to_string(count) + " elements");
    };

    if (text_[pos_] == '[') {
        std::size_t length = 0;
        const auto element = [&](std::size_t index) {
            length = index + 1;
            // Surplus elements are still read, so that a malformed one is reported as such and the
            // length in the fault is the full one: three elements for two members give invalid
            // length 3.
            if (index >= count) return skip();
            seen[index] = true;
            return fields[index].read(*this);
        };
        if (!each_element(element)) return false;
        if (length > count) return length_fault(length);
        for (std::size_t i = 0; i < count; ++i) {
            // A short array is accepted as long as the members it leaves out are optional.
            if (fields[i].required && !seen[i]) return length_fault(length);
        }
        return true;
    }
    if (text_[pos_] != '{') return invalid_type(expected);

    // The value count stands for an unknown key, whose value is skipped; unknown keys may repeat.
    std::size_t current = count;
    const auto on_key = [&](std::string &&key) {
        current =
            std::find_if(fields, fields + count, [&](const Member &m) { return m.name == key; }) - fields;
        if (current == count) return true;
        if (seen[current]) return fail_at(pos_, "duplicate field `" + key + "`");
        seen[current] = true;
        return true;
    };
    const auto on_value = [&] { return current == count ? skip() : fields[current].read(*this); };
    if (!each_member(on_key, on_value)) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (fields[i].required && !seen[i]) {
            return fail_at(pos_, "missing field `" + std::string(fields[i].name) + "`");
        }
    }
    return true;
}

bool Reader::finish() {
    // Catches a fault that a ValueReader met but did not pass on.
    if (!error_.empty()) return false;
    skip_ws();
    if (pos_ < text_.size()) return fail_here("trailing characters");
    return true;
}

Status read_whole(std::string_view text, const ValueReader &read) {
    Reader reader(text);
    if (read(reader) && reader.finish()) return {};
    return fail(reader.error());
}

// The returned reader holds a reference, so the variable must outlive it.
ValueReader into(std::string &out) {
    return [&out](Reader &r) { return r.text(out); };
}

ValueReader into(std::int64_t &out) {
    return [&out](Reader &r) { return r.int64(out); };
}

ValueReader into(std::vector<std::string> &out) {
    return [&out](Reader &r) { return r.text_list(out); };
}

ValueReader into(std::map<std::string, std::string> &out) {
    return [&out](Reader &r) { return r.text_map(out); };
}

}  // namespace sorvendale::json
