// The small Windows pieces of the platform layer: environment, files, error texts, paths.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/root_store.hpp"
#include "support/sandbox.hpp"

using namespace sorvendale;
using namespace sorvendale::platform;
namespace sandbox = sorvendale::testing;

namespace {

TEST(WinEnv, UnicodeCheckedAndRaw) {
    const wchar_t *name = L"SORVENDALE_TEST_VALUE";
    // Passing nullptr deletes the variable, so the test starts from unset whatever environment the
    // process was given.
    SetEnvironmentVariableW(name, nullptr);
    EXPECT_FALSE(env_os("SORVENDALE_TEST_VALUE"));
    EXPECT_FALSE(env_text("SORVENDALE_TEST_VALUE"));

    // A variable that is set but empty must read as an empty text, not as a missing value.
    SetEnvironmentVariableW(name, L"");
    EXPECT_EQ(env_text("SORVENDALE_TEST_VALUE"), "");

    // U+00C9 is a single UTF-16 unit here and comes back as the two UTF-8 bytes C3 89.
    SetEnvironmentVariableW(name, L"Z:\\Users\\\u00c9mile");
    EXPECT_EQ(env_text("SORVENDALE_TEST_VALUE"), "Z:\\Users\\\xc3\x89mile");

    // 0xD800 is a high surrogate with no low one after it, so the value is not valid UTF-16.
    // env_text refuses such a value, while env_os still answers, with U+FFFD (EF BF BD) in place
    // of the lone unit.
    const wchar_t broken[] = {L'a', 0xD800, L'b', 0};
    SetEnvironmentVariableW(name, broken);
    EXPECT_FALSE(env_text("SORVENDALE_TEST_VALUE"));
    // The literal is split because a 'b' directly after \xbd would be read as one more hex digit
    // of the escape.
    EXPECT_EQ(env_os("SORVENDALE_TEST_VALUE"),
              "a\xef\xbf\xbd"
              "b");
    // The environment belongs to the whole process, so the variable is removed again for the tests
    // that follow.
    SetEnvironmentVariableW(name, nullptr);
}

TEST(WinFile, ReplaceThroughTempAndRemove) {
    sandbox::TempDir dir;
    const std::string target = from_fs_path(dir / "config.json");
    const std::string temp = target + ".tmp";
    sandbox::write_file(dir / "config.json", "old");
    // The stale temporary file is longer than the new content: if it were opened without
    // truncation, its old tail would follow "new" in the target.
    sandbox::write_file(dir / "config.json.tmp", "left over from before, and longer");

    EXPECT_FALSE(replace_through_temp(temp, target, from_fs_path(dir.path()), "new"));
    EXPECT_EQ(sandbox::read_file(dir / "config.json"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json.tmp"));

    // A directory in the target's place: the rename fails and the temporary file goes.
    std::filesystem::create_directory(dir / "taken");
    const std::string taken = from_fs_path(dir / "taken");
    auto failure = replace_through_temp(taken + ".tmp", taken, from_fs_path(dir.path()), "x");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, ReplaceStep::rename);
    EXPECT_FALSE(std::filesystem::exists(dir / "taken.tmp"));

    // The parent directory does not exist, so the attempt ends at creating the temporary file and
    // never comes to the rename.
    failure = replace_through_temp(from_fs_path(dir / "missing" / "a.tmp"),
                                   from_fs_path(dir / "missing" / "a"), from_fs_path(dir / "missing"), "x");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, ReplaceStep::create);

    EXPECT_FALSE(remove_file(target));
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
    // Removing a file that is already gone is reported as an error, not taken as success.
    EXPECT_EQ(remove_file(target).value(), ERROR_FILE_NOT_FOUND);
}

TEST(WinOsError, SystemTextThenTheNumber) {
    for (DWORD code : {DWORD(ERROR_FILE_NOT_FOUND), DWORD(ERROR_ACCESS_DENIED)}) {
        const std::string text =
            os_error_text(std::error_code(static_cast<int>(code), std::system_category()));
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        // This must hold before the arithmetic below: with nothing in front of the suffix, the
        // index of the character before it would wrap below zero.
        ASSERT_GT(text.size(), suffix.size()) << text;
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
        // Windows ends its message texts with a line break, which has to be gone before the number
        // is appended.
        const char before = text[text.size() - suffix.size() - 1];
        EXPECT_TRUE(before != ' ' && before != '\r' && before != '\n') << text;
    }
    // The last error is a per-thread value that later system calls may replace, so it is read
    // straight after being set.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(last_os_error().value(), ERROR_ACCESS_DENIED);
}

TEST(WinPaths, Utf8RoundTripAndProfileVariable) {
    // The path mixes UTF-8 sequences of two, three and four bytes; the last, U+1F600, needs a
    // surrogate pair in a Windows path.
    const std::string text = "Z:\\\xc3\xa9t\xc3\xa9\\\xe6\x97\xa5\xe6\x9c\xac\\\xf0\x9f\x98\x80.txt";
    const auto path = to_fs_path(text);
    EXPECT_EQ(path.wstring(), L"Z:\\\u00e9t\u00e9\\\u65e5\u672c\\\U0001F600.txt");
    EXPECT_EQ(from_fs_path(path), text);
    // A lone low surrogate turns into U+FFFD, so such a path does not survive the round trip.
    EXPECT_EQ(from_fs_path(std::filesystem::path(std::wstring{L'a', wchar_t(0xDC00)})), "a\xef\xbf\xbd");
    EXPECT_STREQ(profile_env_name(), "USERPROFILE");
    EXPECT_FALSE(user_config_dir());
}

}  // namespace

namespace {

// Wine fills the ROOT store from the build machine's certificates.
TEST(WinRootStore, GivesDerCertificates) {
    const auto roots = sorvendale::system_root_certificates();
    ASSERT_FALSE(roots.empty());
    for (const auto &der : roots) {
        ASSERT_GT(der.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(der[0]), 0x30);  // an ASN.1 SEQUENCE
    }
}

}  // namespace
