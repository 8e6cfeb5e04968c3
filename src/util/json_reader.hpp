#pragma once
// Strict reader of typed JSON records (config.json, protocol frames, the pairing answer).
//
// One pass over the text, no document tree. Rules:
// - exactly one JSON value (RFC 8259 grammar, UTF-8) with only JSON white space around it; a
//   byte-order mark is not white space; typed values nesting deeper than 128 levels are
//   refused, while a skipped value may nest to any depth;
// - a record is an object (members by exact key; unknown keys skipped with their value, whatever
//   it is; a known key given twice is an error, even with an equal value) or an array (elements
//   are the members in declaration order, at most as many as there are members); members that
//   are not given keep the value they had, unless they are required;
// - text members must be strings, integers must be written without fraction or exponent and fit
//   the type, lists and maps must be arrays and objects of strings; a map keeps the last value of
//   a repeated key.
//
// Every error message names the fault and ends with " at line L column C": L counts from 1, C is
// the byte column (from 1) of the last byte read when the fault was found, 0 when none was read
// on that line yet. The faults:
//   syntax:   "EOF while parsing a value|a string|a list|an object", "expected value",
//             "expected ident", "expected `:`", "expected `,` or `]`", "expected `,` or `}`",
//             "key must be a string", "trailing comma", "trailing characters", "invalid number",
//             "invalid escape", "lone surrogate in hex escape", "invalid unicode code point",
//             "control character (\u0000-\u001F) found while parsing a string",
//             "recursion limit exceeded"
//   types:    "invalid type: {found}, expected {what}" where found is "null", "boolean `true`",
//             "integer `5`", "floating point `1.5`" (numbers as written), "string", "sequence"
//             or "map" (string contents are never shown), and what is "a string", "i64",
//             "a sequence", "a map" or the record's name ("struct Config");
//             "invalid value: integer `9223372036854775808`, expected i64"
//   records:  "duplicate field `server`", "missing field `device_id`",
//             "invalid length 8, expected struct Config with 7 elements"
// Examples: "invalid type: null, expected a string at line 1 column 12",
//           "duplicate field `server` at line 3 column 10", "trailing characters at line 2 column 1",
//           "EOF while parsing a value at line 1 column 0".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace sorvendale::json {

class Reader;

// Reads one whole value at the reader's position into its target; false after a fault.
using ValueReader = std::function<bool(Reader &)>;

struct Member {
    std::string_view name;
    ValueReader read;
    bool required = false;
};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Each call reads one value; on a fault it records the message and returns false. Only the
    // first fault is kept.
    bool text(std::string &out);
    bool int64(std::int64_t &out);
    bool text_list(std::vector<std::string> &out);
    bool text_map(std::map<std::string, std::string> &out);
    // `expected` names the record in messages ("struct Frame").
    bool record(std::string_view expected, std::initializer_list<Member> members);
    bool skip();
    // Whether the next value is (or starts like) null; reads nothing.
    bool at_null();
    // Only white space remains.
    bool finish();

    const std::string &error() const { return error_; }

private:
    bool fail_at(std::size_t consumed, std::string_view fault);
    bool fail_here(std::string_view fault) { return fail_at(pos_ + 1, fault); }
    bool invalid_type(std::string_view expected);
    void skip_ws();
    bool value_start();
    bool scan_string(std::string *out);
    bool scan_escape(std::string *out);
    bool scan_hex4(char32_t &unit);
    bool scan_number(std::string_view &literal, bool &integral);
    bool scan_literal(std::string_view word);
    bool skip_scalar();
    bool skip_key();
    bool enter();
    template <class K, class V>
    bool each_member(K &&on_key, V &&on_value);
    template <class F>
    bool each_element(F &&on_element);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::string error_;
};

// `text` as exactly one value read by `read`, with only white space around it.
Status read_whole(std::string_view text, const ValueReader &read);

// Value readers bound to a target.
ValueReader into(std::string &out);
ValueReader into(std::int64_t &out);
ValueReader into(std::vector<std::string> &out);
ValueReader into(std::map<std::string, std::string> &out);

}  // namespace sorvendale::json
