/*
 * Pins how URL-encoded text becomes name and value pairs, from decoding one token up to finding a
 * name in the result. Malformed input has fixed outcomes too: broken escapes stay as written, and
 * bytes that are not UTF-8 become U+FFFD. A piece is split at its first equals sign before
 * decoding, so an encoded separator can be part of a name or value.
 */
#include "web/form.hpp"

#include <gtest/gtest.h>

using namespace sorvendale;

namespace {

struct DecodeCase {
    const char *input;
    const char *expected;
};

// A percent sign counts only with two hex digits after it. In "%%41" the first sign stays and the
// rest decodes, giving "%A"; in "%+4" the sign stays while the plus still turns into a space.
const DecodeCase decode_cases[] = {
    {"%41", "A"},
    {"%4", "%4"},
    {"%", "%"},
    {"%%41", "%A"},
    {"%C3%A9", "\xC3\xA9"},
    {"%c3%a9", "\xC3\xA9"},
    {"%FF", "\xEF\xBF\xBD"},
    {"%+4", "% 4"},
    {"a+b", "a b"},
    {"%2B", "+"},
    {"%zz", "%zz"},
    {"%4g", "%4g"},
    {"abc%", "abc%"},
    {"\xC3", "\xEF\xBF\xBD"},
    {"caf\xC3\xA9", "caf\xC3\xA9"},
    {"", ""},
};

}  // namespace

TEST(PercentDecode, Cases) {
    for (const auto &c : decode_cases) {
        EXPECT_EQ(percent_decode(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(PercentDecode, EncodedNulByteIsKept) { EXPECT_EQ(percent_decode("a%00b"), std::string("a\0b", 3)); }

TEST(ParseForm, Cases) {
    const struct {
        const char *input;
        FormPairs expected;
    } cases[] = {
        {"a=1&&b&y=%zz+x&=v", {{"a", "1"}, {"b", ""}, {"y", "%zz x"}, {"", "v"}}},
        {"", {}},
        {"&&&", {}},
        {"&k=1&", {{"k", "1"}}},
        {"k=a%20b&k=z", {{"k", "a b"}, {"k", "z"}}},
        {"x=a=b=c", {{"x", "a=b=c"}}},
        {"=", {{"", ""}}},
        {"n%3D1=v%26w", {{"n=1", "v&w"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse_form(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(ParseFormPair, Cases) {
    const struct {
        const char *piece;
        const char *name;
        const char *value;
    } cases[] = {
        {"a=1", "a", "1"}, {"b", "b", ""},    {"=v", "", "v"},
        {"k=", "k", ""},   {"k==", "k", "="}, {"%41=%42", "A", "B"},
    };
    for (const auto &c : cases) {
        const auto [name, value] = parse_form_pair(c.piece);
        EXPECT_EQ(name, c.name) << "piece: " << c.piece;
        EXPECT_EQ(value, c.value) << "piece: " << c.piece;
    }
}

TEST(PairValue, FirstExactMatch) {
    const FormPairs pairs = {{"K", "upper"}, {"k", "a b"}, {"k", "z"}};
    EXPECT_EQ(pair_value(pairs, "k"), "a b");
    EXPECT_EQ(pair_value(pairs, "K"), "upper");
    EXPECT_EQ(pair_value(pairs, "missing"), "");
    EXPECT_EQ(pair_value({}, "k"), "");
}
