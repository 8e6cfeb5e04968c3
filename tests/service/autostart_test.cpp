#include "service/autostart.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "service/registry_values.hpp"
#include "support/registry_fixtures.hpp"

namespace sorvendale {
namespace {

using namespace platform;

namespace fs = std::filesystem;
using testing::RegOp;
using testing::StandInSandbox;

TEST(AutostartCommand, WindowedProgramBesideGetsBackground) {
    testing::TempDir dir;
    std::string console = (dir / "sorvendale").string();
    testing::write_script(console, "exit 0\n");
    EXPECT_EQ(autostart_command_for(console), (AutostartCommand{console, {"app", "--background"}}));

    // A dangling link is not a program beside it.
    fs::create_symlink(dir / "gone", dir / "SorvendaleBridge");
    EXPECT_EQ(autostart_command_for(console), (AutostartCommand{console, {"app", "--background"}}));
    fs::remove(dir / "SorvendaleBridge");

    testing::write_script(dir / "SorvendaleBridge", "exit 0\n");
    EXPECT_EQ(autostart_command_for(console),
              (AutostartCommand{(dir / "SorvendaleBridge").string(), {"--background"}}));
}

TEST(AutostartCommand, CommandLineQuotesTheProgramAlways) {
    struct {
        AutostartCommand command;
        const char *line;
    } cases[] = {
        {{"C:\\Bridge\\SorvendaleBridge.exe", {"--background"}},
         "\"C:\\Bridge\\SorvendaleBridge.exe\" --background"},
        {{"C:\\Program Files\\Sorvendale\\sorvendale.exe", {"app", "--background"}},
         "\"C:\\Program Files\\Sorvendale\\sorvendale.exe\" app --background"},
        {{"/x", {"a b", "c\td", "e\"f"}}, "\"/x\" \"a b\" \"c\td\" e\"f"},
        {{"/bad\xFF", {}}, "\"/bad\uFFFD\""},
    };
    for (const auto &c : cases) EXPECT_EQ(autostart_command_line(c.command), c.line);
}

const AutostartCommand k_windowed{"/opt/Sorvendale Bridge/SorvendaleBridge", {"--background"}};

std::string entry_path(const StandInSandbox &box) {
    return box.autostart_dir() + "/sorvendale-bridge.desktop";
}

TEST(SetAutostart, OnWritesAnXdgAutostartEntry) {
    StandInSandbox box;
    ASSERT_TRUE(set_autostart_on(box.reg, k_windowed));
    EXPECT_EQ(testing::read_file(entry_path(box)),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Sorvendale Bridge\n"
              "Exec=\"/opt/Sorvendale Bridge/SorvendaleBridge\" --background\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(fs::status(entry_path(box)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::optional<RegString> value = reg_get_string(box.reg, k_run_key, "Sorvendale Bridge");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text, "\"/opt/Sorvendale Bridge/SorvendaleBridge\" --background");
    EXPECT_FALSE(value->expand);
    EXPECT_TRUE(autostart_enabled(box.reg));
}

// Paths with the characters that the Exec rules quote or escape, validated and read back.
TEST(SetAutostart, EntryIsValidAndReadsBackForAwkwardPaths) {
    const char *programs[] = {
        "/usr/local/bin/sorvendale",
        "/home/u/My Apps/sorvendale",
        "/home/u/$HOME/100%/back\\slash/it's/`x`/a;b/sorvendale",
        "/home/ü/Σ/sorvendale",
    };
    for (const char *program : programs) {
        StandInSandbox box;
        AutostartCommand command{program, {"app", "--background"}};
        ASSERT_TRUE(set_autostart_on(box.reg, command)) << program;
        testing::ProcessResult r =
            testing::run_process_sync({"/usr/bin/desktop-file-validate", entry_path(box)});
        EXPECT_EQ(r.exit_code, 0) << program << "\n" << r.out << r.err;
        EXPECT_EQ(r.out + r.err, "") << program;
        std::optional<RegString> value = reg_get_string(box.reg, k_run_key, "Sorvendale Bridge");
        ASSERT_TRUE(value) << program;
        EXPECT_EQ(value->text, autostart_command_line(command));
    }
}

TEST(SetAutostart, OnTwiceReplacesOffRemovesOffAgainSucceeds) {
    StandInSandbox box;
    ASSERT_TRUE(set_autostart_on(box.reg, {"/a/sorvendale", {"app", "--background"}}));
    ASSERT_TRUE(set_autostart_on(box.reg, k_windowed));
    EXPECT_EQ(std::distance(fs::directory_iterator(box.autostart_dir()), fs::directory_iterator()), 1);
    EXPECT_EQ(reg_get_string(box.reg, k_run_key, "Sorvendale Bridge")->text,
              autostart_command_line(k_windowed));

    ASSERT_TRUE(set_autostart_off(box.reg));
    EXPECT_FALSE(fs::exists(entry_path(box)));
    EXPECT_FALSE(autostart_enabled(box.reg));
    ASSERT_TRUE(set_autostart_off(box.reg));
    EXPECT_EQ(box.reg.open_keys, 0);
}

TEST(SetAutostart, Failures) {
    struct {
        const char *label;
        bool on;
        RegOp op;
        RegStatus status;
        const char *error;  // empty: success
    } cases[] = {
        {"on_open", true, RegOp::create_key, 5,
         "registry Software\\Microsoft\\Windows\\CurrentVersion\\Run: error 5"},
        {"on_write", true, RegOp::set_value, 5,
         "registry Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Sorvendale Bridge: error 5"},
        {"off_key_not_found", false, RegOp::create_key, 2, ""},
        {"off_open", false, RegOp::create_key, 5,
         "registry Software\\Microsoft\\Windows\\CurrentVersion\\Run: error 5"},
        {"off_value_not_found", false, RegOp::delete_value, 2, ""},
        {"off_delete", false, RegOp::delete_value, 5,
         "registry Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Sorvendale Bridge: error 5"},
    };
    for (const auto &c : cases) {
        StandInSandbox box;
        box.reg.fail(c.op, c.status);
        Status s = c.on ? set_autostart_on(box.reg, k_windowed) : set_autostart_off(box.reg);
        if (*c.error) {
            ASSERT_FALSE(s) << c.label;
            EXPECT_EQ(s.error(), c.error) << c.label;
        } else {
            EXPECT_TRUE(s) << c.label;
        }
        EXPECT_EQ(box.reg.open_keys, 0) << c.label;
    }
}

TEST(SetAutostart, EnabledWhateverTheValueHolds) {
    StandInSandbox box;
    EXPECT_FALSE(autostart_enabled(box.reg));
    fs::create_directories(box.autostart_dir());
    testing::write_file(entry_path(box), "[Desktop Entry]\nType=Application\nName=x\nExec=/elsewhere\n");
    EXPECT_TRUE(autostart_enabled(box.reg));
}

TEST(ExePath, VerbatimPrefixDroppedUnlessUnc) {
    struct {
        const char *canonical;
        const char *path;
    } cases[] = {
        {"\\\\?\\C:\\Program Files\\s.exe", "C:\\Program Files\\s.exe"},
        {"\\\\?\\UNC\\server\\share\\s.exe", "\\\\?\\UNC\\server\\share\\s.exe"},
        {"\\\\?\\unc\\server\\s.exe", "unc\\server\\s.exe"},
        {"C:\\s.exe", "C:\\s.exe"},
        {"/usr/bin/sorvendale", "/usr/bin/sorvendale"},
    };
    for (const auto &c : cases) EXPECT_EQ(without_verbatim_prefix(c.canonical), c.path);
}

TEST(ExePath, IsTheRunningProgramResolved) {
    Result<std::string> exe = exe_path();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(*exe, fs::canonical("/proc/self/exe").string());
    EXPECT_EQ(fs::path(*exe).filename(), "sorvendale_tests");
}

}  // namespace
}  // namespace sorvendale
