/*
 * Checks string helpers against literal results: quoting with escapes, lowercase hex and
 * shortening to a byte limit. The quoting and shortening cases sit in tables that one loop feeds
 * to the helper, and no state passes between tests. Inputs mix ASCII, UTF-8 and stray bytes,
 * because the limit counts bytes while a cut must not split a character.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

using namespace sorvendale;

namespace {

TEST(Quote, EscapesControlCharactersAndKeepsOtherText) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", R"("")"},
        {"K7Q2-M9XD", R"("K7Q2-M9XD")"},
        {"a\t\"\xc3\xa9", "\"a\\t\\\"\xc3\xa9\""},
        {"line\nfeed\rcr", R"("line\nfeed\rcr")"},
        {"back\\slash", R"("back\\slash")"},
        {std::string("\0", 1), R"("\x00")"},
        {"\x1b[0m", R"("\x1b[0m")"},
        {"\x7f\x01\x1f ", R"("\x7f\x01\x1f ")"},
        {"\xff", "\"\xff\""},
    };
    for (const auto &c : cases) EXPECT_EQ(quote(c.in), c.out);
}

TEST(HexLower, TwoDigitsPerByte) {
    EXPECT_EQ(hex_lower(""), "");
    // The explicit length 3 keeps the leading zero byte; built from the bare literal, the string
    // would stop there and be empty.
    EXPECT_EQ(hex_lower(std::string("\x00\xab\xff", 3)), "00abff");
    EXPECT_EQ(hex_lower("\x10\x09Z"), "10095a");
}

TEST(TruncateText, CutsOnACharacterBoundary) {
    const struct {
        std::string in;
        std::size_t limit;
        std::string out;
    } cases[] = {
        {"", 3, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"ab\xc3\xa9", 3, "ab"},            // the limit falls inside the two-byte character
        {"ab\xc3\xa9", 4, "ab\xc3\xa9"},
        {"\xe2\x82\xac\xe2\x82\xac", 5, "\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80x", 3, ""},     // no boundary from the limit down to 1
        {"\x80\x80\x80\x80", 2, ""},
        {"abc", 0, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(truncate_text(c.in, c.limit), c.out) << c.in << " " << c.limit;
}

}  // namespace
