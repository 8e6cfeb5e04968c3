/*
 * Pins down how text becomes a registry value and how a value is read back. Raw bytes are stored
 * under a chosen type and read through reg_get_string, while writes through reg_set_string are
 * judged by type, size and error text. Faults are set with fail() on one operation just before the
 * call under test. The checks that open_keys is 0 hold the functions to closing their key on
 * failing paths too.
 */
#include "service/registry_values.hpp"

#include <gtest/gtest.h>

#include "support/registry_fixtures.hpp"

namespace sorvendale {
namespace {

using namespace platform;

using testing::put_raw_value;
using testing::RegOp;
using testing::StandInSandbox;
using testing::utf16_bytes;

// In the second case a and é take one unit each, the emoji takes the pair D83D DE00, and the
// closing zero makes five. The byte FF is not valid UTF-8 and becomes U+FFFD.
TEST(ToWideNul, Utf16UnitsAndOneZero) {
    EXPECT_EQ(to_wide_nul(""), std::u16string(1, u'\0'));
    EXPECT_EQ(to_wide_nul("aé😀"), std::u16string(u"aé\xD83D\xDE00") + u'\0');
    EXPECT_EQ(to_wide_nul("a\xFF"), std::u16string(u"a\uFFFD") + u'\0');
}

struct RawReadCase {
    const char *label;
    RegType type;
    std::string bytes;
    // No value means that the stored type is not a string type; a string without characters is
    // still a value.
    std::optional<RegString> read;
    friend void PrintTo(const RawReadCase &c, std::ostream *os) { *os << c.label; }
};

class RegGetStringTest : public ::testing::TestWithParam<RawReadCase> {};

TEST_P(RegGetStringTest, ReadsWhatTheValueHolds) {
    const RawReadCase &c = GetParam();
    StandInSandbox box;
    ASSERT_EQ(put_raw_value(box.reg, "Environment", "V", c.type, c.bytes), win_status::success);
    std::optional<RegString> got = reg_get_string(box.reg, "Environment", "V");
    ASSERT_EQ(got.has_value(), c.read.has_value());
    if (c.read) {
        EXPECT_EQ(got->text, c.read->text);
        EXPECT_EQ(got->expand, c.read->expand);
    }
    EXPECT_EQ(box.reg.open_keys, 0);
}

// In odd_last_byte_is_a_unit the four bytes of "ab" are followed by one lone byte, "c". It counts
// as the low half of a unit whose high half is zero, so "abc" is read.
const RawReadCase k_raw_reads[] = {
    {"terminated", reg_type::sz, utf16_bytes(u"C:\\a"), RegString{"C:\\a", false}},
    {"without_terminating_zero", reg_type::sz, utf16_bytes(u"whole", false), RegString{"whole", false}},
    {"up_to_embedded_zero", reg_type::sz, utf16_bytes(std::u16string(u"ab\0cd", 5)), RegString{"ab", false}},
    {"odd_last_byte_is_a_unit", reg_type::sz, utf16_bytes(u"ab", false) + "c", RegString{"abc", false}},
    {"empty", reg_type::sz, "", RegString{"", false}},
    {"expand_flag", reg_type::expand_sz, utf16_bytes(u"%TEMP%"), RegString{"%TEMP%", true}},
    {"unpaired_surrogate", reg_type::sz, utf16_bytes(u"a\xD800z"), RegString{"a\uFFFDz", false}},
    {"dword_is_none", reg_type::dword, std::string("\x01\0\0\0", 4), std::nullopt},
    {"multi_sz_is_none", reg_type::multi_sz, utf16_bytes(u"a") + std::string(2, '\0'), std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, RegGetStringTest, ::testing::ValuesIn(k_raw_reads),
                         [](const auto &info) { return std::string(info.param.label); });

// An absent key and an absent value are both missing, and key_failed tells them apart. A query
// that fails for another reason is not missing and keeps its status, so a caller need not take an
// unreadable value for an absent one.
TEST(RegGetString, MissingKeyValueOrFailedReadIsNone) {
    StandInSandbox box;
    EXPECT_FALSE(reg_get_string(box.reg, "Environment", "Path"));
    RegStringRead read = reg_read_string(box.reg, "Environment", "Path");
    EXPECT_TRUE(read.missing);
    EXPECT_TRUE(read.key_failed);

    ASSERT_TRUE(reg_set_string(box.reg, "Environment", "Other", "x", false));
    read = reg_read_string(box.reg, "Environment", "Path");
    EXPECT_TRUE(read.missing);
    EXPECT_FALSE(read.key_failed);

    ASSERT_TRUE(reg_set_string(box.reg, "Environment", "Path", "x", false));
    box.reg.fail(RegOp::query_value, win_status::more_data);
    read = reg_read_string(box.reg, "Environment", "Path");
    EXPECT_FALSE(read.value);
    EXPECT_FALSE(read.missing);
    EXPECT_EQ(read.status, win_status::more_data);
    EXPECT_EQ(box.reg.open_keys, 0);
}

TEST(RegSetString, WritesUtf16WithItsZeroUnit) {
    StandInSandbox box;
    ASSERT_TRUE(reg_set_string(box.reg, "Environment", "Path", "é;x", true));
    RegOpenKey open = reg_open_user_key(box.reg, "Environment", false);
    ASSERT_TRUE(open.ok());
    RegType type = 0;
    std::uint32_t size = 0;
    std::u16string name = to_wide_nul("Path");
    ASSERT_EQ(box.reg.query_value(open.key, name.c_str(), &type, nullptr, &size), win_status::success);
    EXPECT_EQ(type, reg_type::expand_sz);
    // Three units of text and the zero unit, at two bytes each, make 8 bytes.
    EXPECT_EQ(size, 2u * (3 + 1));
    box.reg.close_key(open.key);
}

TEST(RegSetString, FailuresNameTheKeyOrValue) {
    struct {
        RegOp op;
        const char *error;
    } cases[] = {
        {RegOp::create_key, "registry Environment: error 5"},
        {RegOp::set_value, "registry Environment\\Path: error 5"},
    };
    for (const auto &c : cases) {
        StandInSandbox box;
        box.reg.fail(c.op, win_status::access_denied);
        Status s = reg_set_string(box.reg, "Environment", "Path", "x", false);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.error);
        // The set_value failure strikes once the key is already open, so that case needs the close
        // on the error path.
        EXPECT_EQ(box.reg.open_keys, 0);
    }
}

}  // namespace
}  // namespace sorvendale
