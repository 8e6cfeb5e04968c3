#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "service/autostart.hpp"
#include "service/registry_values.hpp"
#include "support/registry_fixtures.hpp"

namespace sorvendale {
namespace {

using namespace platform;

using testing::RecordingRegistry;
using testing::RegOp;
using testing::StandInSandbox;

struct PathEditCase {
    const char *label;
    std::optional<RegString> before;  // nothing: no Path value
    const char *dir;
    bool add;
    std::optional<RegString> after;  // nothing: still no Path value
    bool written;
    friend void PrintTo(const PathEditCase &c, std::ostream *os) { *os << c.label; }
};

RegString sz(const char *text) { return RegString{text, false}; }
RegString expand_sz(const char *text) { return RegString{text, true}; }

class EditUserPathTest : public ::testing::TestWithParam<PathEditCase> {};

TEST_P(EditUserPathTest, EditsThePathValue) {
    const PathEditCase &c = GetParam();
    StandInSandbox box;
    if (c.before) {
        ASSERT_TRUE(reg_set_string(box.reg, "Environment", "Path", c.before->text, c.before->expand));
    }
    box.reg.writes = 0;

    Status s = edit_user_path(box.reg, c.dir, c.add);
    ASSERT_TRUE(s) << s.error();

    std::optional<RegString> now = reg_get_string(box.reg, "Environment", "Path");
    ASSERT_EQ(now.has_value(), c.after.has_value());
    if (c.after) {
        EXPECT_EQ(now->text, c.after->text);
        EXPECT_EQ(now->expand, c.after->expand);
    }
    EXPECT_EQ(box.reg.writes, c.written ? 1 : 0);
    EXPECT_EQ(box.reg.broadcasts, c.written ? 1 : 0);
    EXPECT_EQ(box.reg.open_keys, 0);
}

const PathEditCase k_path_edits[] = {
    {"missing_add_creates_sz", std::nullopt, "C:\\Tools", true, sz("C:\\Tools"), true},
    {"missing_remove_writes_nothing", std::nullopt, "C:\\Tools", false, std::nullopt, false},
    {"empty_value_add", sz(""), "C:\\Tools", true, sz("C:\\Tools"), true},
    {"appended_last", sz("C:\\Windows;D:\\x"), "C:\\Tools", true, sz("C:\\Windows;D:\\x;C:\\Tools"), true},
    {"case_and_trailing_backslash_match_add", sz("C:\\Windows;c:\\TOOLS\\\\"), "C:\\Tools", true,
     sz("C:\\Windows;c:\\TOOLS\\\\"), false},
    {"dir_with_backslash_matches_plain_entry", sz("C:\\Tools"), "c:\\tools\\", true, sz("C:\\Tools"), false},
    {"dir_with_backslash_added_as_given", sz("C:\\a"), "C:\\b\\", true, sz("C:\\a;C:\\b\\"), true},
    {"every_match_removed_order_kept", sz("C:\\TOOLS\\;C:\\Windows;c:\\tools;D:\\x;C:\\Tools\\\\"),
     "C:\\Tools", false, sz("C:\\Windows;D:\\x"), true},
    {"remove_without_match_writes_nothing", sz(";C:\\a;;C:\\b;"), "C:\\z", false, sz(";C:\\a;;C:\\b;"),
     false},
    {"add_with_match_keeps_empty_pieces", sz(";;C:\\a;;C:\\b;"), "c:\\A", true, sz(";;C:\\a;;C:\\b;"), false},
    {"rewrite_drops_empty_pieces", sz(";;C:\\a;;C:\\b;"), "C:\\c", true, sz("C:\\a;C:\\b;C:\\c"), true},
    {"remove_drops_empty_pieces", sz(";C:\\a;;C:\\b;"), "C:\\a", false, sz("C:\\b"), true},
    {"only_match_removed_leaves_empty", sz("C:\\a"), "C:\\a", false, sz(""), true},
    {"expand_sz_kept", expand_sz("%USERPROFILE%\\bin;C:\\a"), "C:\\b", true,
     expand_sz("%USERPROFILE%\\bin;C:\\a;C:\\b"), true},
    {"expand_sz_kept_on_remove", expand_sz("%USERPROFILE%\\bin;C:\\a"), "C:\\a", false,
     expand_sz("%USERPROFILE%\\bin"), true},
    {"variables_never_expanded", expand_sz("%SystemRoot%"), "C:\\Windows", false, expand_sz("%SystemRoot%"),
     false},
    {"blanks_and_quotes_count", sz(" C:\\a;\"C:\\a\""), "C:\\a", true, sz(" C:\\a;\"C:\\a\";C:\\a"), true},
    {"slash_is_not_backslash", sz("C:\\a/"), "C:\\a", true, sz("C:\\a/;C:\\a"), true},
    {"unicode_case_final_sigma", sz("C:\\ΟΔΟΣ\\ΣΑΣ"), "c:\\οδος\\σας", true, sz("C:\\ΟΔΟΣ\\ΣΑΣ"), false},
    {"unicode_case_umlaut", sz("D:\\ÄRGER\\"), "d:\\ärger", false, sz(""), true},
};

INSTANTIATE_TEST_SUITE_P(Cases, EditUserPathTest, ::testing::ValuesIn(k_path_edits),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(EditUserPath, BroadcastsTheEnvironmentChange) {
    StandInSandbox box;
    ASSERT_TRUE(edit_user_path(box.reg, "C:\\Tools", true));
    EXPECT_EQ(box.reg.last_broadcast_area, std::u16string(u"Environment"));
    EXPECT_EQ(box.reg.last_broadcast_timeout, 5000u);
}

struct RefusedCase {
    const char *label;
    std::function<void(StandInSandbox &)> arrange;
    const char *error;
    friend void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.label; }
};

class EditUserPathRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// A Path that exists but cannot be read as a string is never replaced.
TEST_P(EditUserPathRefusedTest, LeavesPathUnchanged) {
    const RefusedCase &c = GetParam();
    for (bool add : {true, false}) {
        StandInSandbox box;
        ASSERT_EQ(testing::put_raw_value(box.reg, "Environment", "Path", reg_type::dword,
                                         std::string("\x01\0\0\0", 4)),
                  win_status::success);
        c.arrange(box);
        std::string store_before = testing::read_file(box.store_file());
        box.reg.writes = 0;

        Status s = edit_user_path(box.reg, "C:\\Tools", add);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.error);
        EXPECT_EQ(box.reg.writes, 0);
        EXPECT_EQ(box.reg.broadcasts, 0);
        EXPECT_EQ(box.reg.open_keys, 0);
        EXPECT_EQ(testing::read_file(box.store_file()), store_before);
    }
}

const RefusedCase k_refused[] = {
    {"not_a_string", [](StandInSandbox &) {},
     "registry Environment\\Path: not a string value (type 4); PATH left unchanged"},
    {"value_read_fails", [](StandInSandbox &b) { b.reg.fail(RegOp::query_value, win_status::access_denied); },
     "registry Environment\\Path: cannot be read (error 5); PATH left unchanged"},
    {"key_open_fails", [](StandInSandbox &b) { b.reg.fail(RegOp::open_key, win_status::access_denied); },
     "registry Environment: cannot be read (error 5); PATH left unchanged"},
    {"store_damaged", [](StandInSandbox &b) { testing::write_file(b.store_file(), "{\"Environment\": [1,"); },
     "registry Environment: cannot be read (error 1015); PATH left unchanged"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EditUserPathRefusedTest, ::testing::ValuesIn(k_refused),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(EditUserPath, WriteFailureIsReportedWithoutBroadcast) {
    struct {
        RegOp op;
        const char *error;
    } cases[] = {
        {RegOp::create_key, "registry Environment: error 5"},
        {RegOp::set_value, "registry Environment\\Path: error 5"},
    };
    for (const auto &c : cases) {
        StandInSandbox box;
        ASSERT_TRUE(reg_set_string(box.reg, "Environment", "Path", "C:\\a", false));
        box.reg.fail(c.op, win_status::access_denied);
        Status s = edit_user_path(box.reg, "C:\\b", true);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.error);
        EXPECT_EQ(box.reg.broadcasts, 0);
        EXPECT_EQ(reg_get_string(box.reg, "Environment", "Path")->text, "C:\\a");
    }
}

TEST(EditUserPath, EmptyDirectoryIsRefused) {
    StandInSandbox box;
    ASSERT_TRUE(reg_set_string(box.reg, "Environment", "Path", "C:\\a;\\", false));
    for (bool add : {true, false}) {
        Status s = edit_user_path(box.reg, "", add);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "no directory given; PATH left unchanged");
    }
    EXPECT_EQ(reg_get_string(box.reg, "Environment", "Path")->text, "C:\\a;\\");
}

TEST(PathEntryKey, TrailingBackslashesAndFullLowerCase) {
    struct {
        const char *entry;
        const char *key;
    } cases[] = {
        {"C:\\Program Files\\\\", "c:\\program files"},
        {"\\\\\\", ""},
        {"C:/Tools/", "c:/tools/"},
        {" %PATH%\\ ", " %path%\\ "},
        {"\"C:\\A\"", "\"c:\\a\""},
        {"ΣΑΣ", "σας"},  // final sigma at the end of a word
        {"ΟΔΟΣ ΣΑΣ\\", "οδος σας"},
        {"Σ", "σ"},                      // no preceding letter: not final
        {"ΣΑΣ.TXT", "σασ.txt"},          // "." is case-ignorable: a letter follows
        {"İstanbul", "i\u0307stanbul"},  // full mapping: i with combining dot above
        {"\u1E9E", "ß"},
        {"ǅ", "ǆ"},
    };
    for (const auto &c : cases) EXPECT_EQ(path_entry_key(c.entry), c.key) << c.entry;
}

}  // namespace
}  // namespace sorvendale
