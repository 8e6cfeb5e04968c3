/*
 * Exercises the log and the panel key that the desktop app keeps in the same directory as its
 * config file. Each case builds a fresh temporary directory, plants files in it, calls the
 * function under test with a config path inside that directory, and then reads back what is on
 * disk. Failures are provoked by putting a file where a directory belongs, or the reverse. The log
 * functions act on settings of the whole process, so the log tests pair every directory with a
 * LogReset.
 */
#include "desktop/app_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/desktop_app.hpp"
#include "util/log.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
namespace fs = std::filesystem;

namespace {

// Undoes what open_app_log set for the process.
struct LogReset {
    // Declared after the TempDir in each test, so it runs first: logging lets go of the file
    // before the directory object is destroyed, also when an ASSERT ends the test early.
    ~LogReset() {
        set_log_file(nullptr);
        set_log_quiet(false);
    }
};

TEST(OpenAppLog, RotatesOnlyAFileLargerThanTheLimit) {
    // The limit itself still counts as small enough: exactly k_log_rotate_size bytes stay in
    // place, one byte more is moved to .old.
    const struct {
        std::uintmax_t size;
        bool rotated;
    } cases[] = {{k_log_rotate_size, false}, {k_log_rotate_size + 1, true}, {0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        LogReset reset;
        const fs::path log = dir / "bridge.log";
        write_file(log, std::string(c.size, 'x'));
        write_file(dir / "bridge.log.old", "earlier");
        const std::string path = open_app_log((dir / "config.json").string(), true);
        EXPECT_EQ(path, log.string());
        log_line("hello");
        // Ends logging to the file before it is measured, so no later line of the process can
        // change its size.
        set_log_file(nullptr);
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(dir / "bridge.log.old"), c.size) << "the earlier .old is replaced";
            EXPECT_TRUE(std::regex_match(read_file(log), std::regex("^\\S+ hello\n$")));
        } else {
            EXPECT_EQ(read_file(dir / "bridge.log.old"), "earlier");
            // Without a rotation the line is appended. Only the length of the sample stamp
            // matters: 20 characters plus " hello" and the line feed make 27 bytes, so the empty
            // file ends at 27.
            EXPECT_EQ(fs::file_size(log), c.size + std::string("2026-01-01T00:00:00Z hello\n").size());
        }
    }
}

TEST(OpenAppLog, QuietOnlyOnceTheLogIsOpen) {
    for (const bool quiet : {true, false}) {
        TempDir dir;
        LogReset reset;
        EXPECT_NE(open_app_log((dir / "sub" / "config.json").string(), quiet), "") << "the directory is made";
        EXPECT_EQ(log_quiet(), quiet);
    }
    TempDir dir;
    LogReset reset;
    fs::create_directories(dir / "bridge.log");  // a directory in the file's place
    // The loop's last LogReset has put quiet back to false, so a true seen below could only come
    // from these failing calls, which both ask for quiet.
    EXPECT_EQ(open_app_log((dir / "config.json").string(), true), "");
    EXPECT_FALSE(log_quiet()) << "no log file: the lines stay on standard error";
    write_file(dir / "cfg", "");  // a file in the directory's place
    EXPECT_EQ(open_app_log((dir / "cfg" / "config.json").string(), true), "");
    EXPECT_FALSE(log_quiet());
}

TEST(PanelKey, AcceptsAKeptKeyAndReplacesAShortOrBrokenOne) {
    const std::string key32 = "0123456789abcdefghijklmnopqrstuv";
    // Length and encoding are probed apart. 31 characters and a line feed fail, so the line feed
    // does not count towards the 32. key32 followed by the byte 0xff is long enough and still
    // fails, because that byte is never valid UTF-8.
    const struct {
        std::string content;
        std::optional<std::string> kept;  // the key when the file is accepted
    } cases[] = {
        {key32 + "\n", key32},
        {"  \t" + key32 + "\r\n", key32},
        {"any characters, even spaces inside: \xc3\xa9!", "any characters, even spaces inside: \xc3\xa9!"},
        {key32.substr(1) + "\n", std::nullopt},
        {std::string(31, 'a') + "\xff", std::nullopt},
        {key32 + "\xff", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        const fs::path file = dir / "panel.key";
        write_file(file, c.content);
        auto key = read_or_make_panel_key((dir / "config.json").string());
        ASSERT_TRUE(key) << key.error();
        if (c.kept) {
            EXPECT_EQ(*key, *c.kept);
            // Trimming affects the returned key alone; the blanks and line breaks around it stay
            // in the file.
            EXPECT_EQ(read_file(file), c.content) << "left untouched";
        } else {
            EXPECT_TRUE(std::regex_match(*key, std::regex("^[0-9a-f]{32}$"))) << *key;
            EXPECT_EQ(read_file(file), *key) << "written without a line break";
        }
    }
}

TEST(PanelKey, MakesAnOwnerOnlyKeyAndKeepsIt) {
    TempDir dir;
    const std::string config = (dir / "new" / "config.json").string();
    auto first = read_or_make_panel_key(config);
    ASSERT_TRUE(first) << first.error();
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new" / "panel.key").c_str(), &st), 0);
    // The mask keeps the nine permission bits: read and write for the owner, nothing for group and
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto second = read_or_make_panel_key(config);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_NE(*read_or_make_panel_key((dir / "other" / "config.json").string()), *first) << "random";
}

// Something other than a key file in its place is named, neither read nor replaced.
TEST(PanelKey, WhatIsNoRegularFileOrTooLargeIsAnError) {
    // A plain read would hang on the first two: a fifo without a writer blocks and /dev/zero has
    // no end. 1048577 is 1 MiB plus one byte, the smallest size over the limit.
    const struct {
        const char *name;
        void (*plant)(const fs::path &file);
        const char *error;
    } cases[] = {
        {"fifo", [](const fs::path &f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
        {"link to /dev/zero", [](const fs::path &f) { fs::create_symlink("/dev/zero", f); },
         "not a regular file"},
        {"over 1 MiB", [](const fs::path &f) { write_file(f, std::string(1048577, 'k')); },
         "larger than 1 MiB"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const auto file = dir / "panel.key";
        c.plant(file);
        // symlink_status looks at the link and not at its target, so a link replaced by a regular
        // file would show as a changed type.
        const auto before = fs::symlink_status(file).type();
        auto key = read_or_make_panel_key((dir / "config.json").string());
        ASSERT_FALSE(key) << c.name;
        EXPECT_EQ(key.error(), file.string() + ": " + c.error) << c.name;
        EXPECT_EQ(fs::symlink_status(file).type(), before) << c.name;
        EXPECT_FALSE(fs::exists(dir / "panel.key.tmp")) << c.name;
    }
}

TEST(PanelKey, UnwritableDirectoryIsAnError) {
    TempDir dir;
    // A file in the directory's place fails for root too, whom permission bits would not stop.
    write_file(dir / "cfg", "");
    auto key = read_or_make_panel_key((dir / "cfg" / "config.json").string());
    ASSERT_FALSE(key);
    // rfind from position 0 tests for a prefix, which leaves the system's own wording after the
    // path open.
    EXPECT_EQ(key.error().rfind((dir / "cfg").string() + ": ", 0), 0u) << key.error();
}

}  // namespace
