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
    EXPECT_EQ(hex_lower(std::string("\x00\xab\xff", 3)), "00abff");
    EXPECT_EQ(hex_lower("\x10\x09Z"), "10095a");
}

}  // namespace
