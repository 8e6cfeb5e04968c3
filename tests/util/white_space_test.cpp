#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "util/text.hpp"

namespace {

// The fixed set must agree with the Unicode data of the ICU the build uses, everywhere.
TEST(WhiteSpace, MatchesTheUnicodeProperty) {
    int count = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const bool expected = u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
        ASSERT_EQ(sorvendale::is_white_space(cp), expected) << std::hex << static_cast<unsigned>(cp);
        count += expected;
    }
    EXPECT_EQ(count, 25);
}

}  // namespace
