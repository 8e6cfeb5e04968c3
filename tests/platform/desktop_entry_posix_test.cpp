/*
 * Checks two text forms of a start command: the Exec value of a desktop entry and a quoted run
 * command line. Each has a function that writes an argument list as text and one that reads it
 * back and refuses malformed text. The Exec cases go through both, so writer and reader must
 * agree.
 */
#include <gtest/gtest.h>

#include "platform/desktop_entry.hpp"
#include "platform/run_command_line.hpp"

namespace sorvendale {
namespace {

using namespace platform;

struct ExecCase {
    std::vector<std::string> argv;
    const char *exec;  // as written in the file
};

// Escaping has two layers. Inside quotes a backslash goes before a dollar sign, backtick, double
// quote or backslash, and then each of those backslashes is doubled. So /a$b/x gets two
// backslashes before the dollar sign, and a single backslash ends up as four. A percent sign is
// doubled because a single one starts a field code.
TEST(DesktopExec, QuotedAndEscapedByTheDesktopEntryRules) {
    const ExecCase cases[] = {
        {{"/usr/bin/SorvendaleBridge", "--background"}, "/usr/bin/SorvendaleBridge --background"},
        {{"/opt/my apps/sorvendale", "app", "--background"}, "\"/opt/my apps/sorvendale\" app --background"},
        {{"/a/x", "100%"}, "/a/x 100%%"},
        {{"/a$b/x"}, "\"/a\\\\$b/x\""},
        {{"/a\\b"}, "\"/a\\\\\\\\b\""},
        {{"/a\"b"}, "\"/a\\\\\"b\""},
        {{"/a`b"}, "\"/a\\\\`b\""},
        {{"/it's/x"}, "\"/it's/x\""},
        {{"/x", "a\nb", "c\td"}, "/x \"a\\nb\" \"c\\td\""},
        {{"/x", ""}, "/x \"\""},
        {{"/ü/x;y"}, "\"/ü/x;y\""},
    };
    for (const ExecCase &c : cases) {
        std::optional<std::string> exec = desktop_exec_value(c.argv);
        ASSERT_TRUE(exec) << c.exec;
        EXPECT_EQ(*exec, c.exec);
        EXPECT_EQ(parse_desktop_exec(*exec), c.argv) << c.exec;
    }
}

// Unlike the line break and tab above, these characters have no written form, so the result is
// empty.
TEST(DesktopExec, ControlCharactersCannotBeWritten) {
    EXPECT_FALSE(desktop_exec_value({"/x", std::string("a\x01")}));
    EXPECT_FALSE(desktop_exec_value({"/x\x7f"}));
}

TEST(DesktopExec, BrokenQuotingIsRefused) {
    // In order: a quote left open, text right after a closing quote, no program at all, blanks
    // only, and a backslash with nothing after it.
    for (const char *exec : {"\"/x", "\"/x\"y", "", "   ", "\"/x\\"})
        EXPECT_FALSE(parse_desktop_exec(exec)) << exec;
}

TEST(DesktopEntry, ExecIsReadFromTheDesktopEntryGroup) {
    // The Exec of another group and the localised key must be passed over, and the blanks around
    // the equals sign and the trailing carriage return dropped.
    const char *text =
        "# comment\n"
        "[Other]\n"
        "Exec=/wrong\n"
        "[Desktop Entry]\n"
        "Name=X\n"
        "Exec[de]=/localised\n"
        "Exec = /right --x\r\n";
    EXPECT_EQ(desktop_entry_exec(text), "/right --x");
    EXPECT_FALSE(desktop_entry_exec("[Desktop Entry]\nName=X\n"));
}

TEST(RunCommandLine, ProgramAlwaysQuotedArgumentsWhenBlank) {
    EXPECT_EQ(run_command_line({"C:\\Bridge\\SorvendaleBridge.exe", "--background"}),
              "\"C:\\Bridge\\SorvendaleBridge.exe\" --background");
    EXPECT_EQ(run_command_line({"C:\\Program Files\\s.exe", "app", "a b", "c\td"}),
              "\"C:\\Program Files\\s.exe\" app \"a b\" \"c\td\"");
    // Inner quotes are written without escapes, so such a line cannot be split back.
    EXPECT_EQ(run_command_line({"a\"b", "x\"y"}), "\"a\"b\" x\"y");
}

TEST(RunCommandLine, OnlyItsOwnFormSplits) {
    using Argv = std::vector<std::string>;
    EXPECT_EQ(split_run_command_line("\"/a b/x\" app --background"), (Argv{"/a b/x", "app", "--background"}));
    EXPECT_EQ(split_run_command_line("\"/x\" \"a b\""), (Argv{"/x", "a b"}));
    // Each line differs from what run_command_line writes, for example by a second blank or by
    // quotes around an argument that has no blank.
    for (const char *line :
         {"", "/x app", "\"/x\"  app", "\"/x\" \"app\"", "\"/a\"b/x\" app", "\"/x", "\"/x\" "})
        EXPECT_FALSE(split_run_command_line(line)) << line;
}

}  // namespace
}  // namespace sorvendale
