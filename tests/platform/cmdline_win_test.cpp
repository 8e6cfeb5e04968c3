/*
 * Starts a probe program with an exact command line and compares the arguments it reports with the
 * expected ones. parse_in_child makes that round trip for all the tests. They feed it a table of
 * raw lines, a line built with append_argument, an empty line, and lines with unpaired surrogates.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <sstream>

#include "platform/win_util.hpp"
#include "support/sandbox.hpp"
#include "support/win_process.hpp"
#include "util/text.hpp"

using namespace sorvendale;
using sorvendale::testing::ScopedEnv;

namespace {

struct Parsed {
    bool ok = false;
    std::vector<std::string> args;  // the arguments, or the error text alone
};

// What the probe program reads from exactly this command line.
Parsed parse_in_child(const std::wstring &command_line) {
    // A child takes its environment when it starts, so the mode has to be set before run_raw.
    ScopedEnv mode("SORVENDALE_PROBE_MODE", "args");
    const auto probe = (sorvendale::testing::own_directory() / SORVENDALE_PROBE).wstring();
    const auto run = sorvendale::testing::run_raw(probe, command_line);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    Parsed parsed;
    std::getline(lines, line);
    // The probe prints a status line and then one argument per line. Arguments are in hex, so line
    // breaks and non-ASCII bytes arrive intact. A refusal is the single line "error " plus the
    // text in hex, which starts at offset 6.
    if (line.rfind("error ", 0) == 0) {
        parsed.args.push_back(sorvendale::testing::from_hex(line.substr(6)));
        return parsed;
    }
    EXPECT_EQ(line, "ok");
    parsed.ok = true;
    while (std::getline(lines, line)) parsed.args.push_back(sorvendale::testing::from_hex(line));
    return parsed;
}

// The line is wide text, as Windows passes it, while the expected arguments are UTF-8.
struct SplitCase {
    const wchar_t *line;
    std::vector<std::string> args;
};

// The documented rules: blanks and tabs separate; double quotes group; 2n backslashes before a
// quote give n and the quote groups, 2n+1 give n and a literal quote; other backslashes are
// literal. The program name ends at the first blank, or at its closing quote when it starts
// with one, and knows no escapes.
const SplitCase k_split_cases[] = {
    {L"prog \"a b c\" d e", {"prog", "a b c", "d", "e"}},
    {L"prog \"ab\\\"c\" \"\\\\\" d", {"prog", "ab\"c", "\\", "d"}},
    {L"prog a\\\\\\b d\"e f\"g h", {"prog", "a\\\\\\b", "de fg", "h"}},
    {L"prog a\\\\\\\"b c d", {"prog", "a\\\"b", "c", "d"}},
    {L"prog a\\\\\\\\\"b c\" d e", {"prog", "a\\\\b c", "d", "e"}},
    {L"prog \t a\t\tb  ", {"prog", "a", "b"}},
    {L"prog \"\" b", {"prog", "", "b"}},
    {L"\"Z:\\some dir\\prog.exe\" --background", {"Z:\\some dir\\prog.exe", "--background"}},
    {L"\"Z:\\dir\\\\\"x y", {"Z:\\dir\\\\", "x", "y"}},
    {L"Z:\\dir\\prog.exe app", {"Z:\\dir\\prog.exe", "app"}},
    {L"prog h\u00e9llo \u65e5\u672c \U0001F600",
     {"prog", "h\xc3\xa9llo", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80"}},
};

TEST(CommandLine, SplitsByTheStandardRules) {
    for (const auto &c : k_split_cases) {
        const Parsed parsed = parse_in_child(c.line);
        EXPECT_TRUE(parsed.ok);
        EXPECT_EQ(parsed.args, c.args) << platform::win::narrow(c.line).value_or("?");
    }
}

TEST(CommandLine, QuotedArgumentsReadBackUnchanged) {
    // An empty argument disappears unless it is quoted, and a backslash at the end would turn a
    // closing quote into a literal one unless it is doubled. The last value shows that a percent
    // sign passes through as it is.
    const std::vector<std::string> args = {
        "prog", "", "a b", "tab\there", "q\"uote", "trail\\", "back\\\\\"q", "\\\\server\\share\\", "50%"};
    std::wstring line;
    for (const auto &arg : args) platform::win::append_argument(line, platform::win::widen(arg));
    const Parsed parsed = parse_in_child(line);
    EXPECT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.args, args);
}

TEST(CommandLine, EmptyLineGivesTheProgramPath) {
    const Parsed parsed = parse_in_child(L"");
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.args.size(), 1u);
    const auto expected = std::filesystem::path(sorvendale::testing::own_directory() / SORVENDALE_PROBE);
    // Compared without regard to case, because two spellings of a Windows path can differ in case
    // and still name the same file.
    EXPECT_EQ(CompareStringOrdinal(platform::win::widen(parsed.args[0]).c_str(), -1,
                                   expected.wstring().c_str(), -1, TRUE),
              CSTR_EQUAL)
        << parsed.args[0];
}

TEST(CommandLine, ArgumentThatIsNotUnicodeIsRefused) {
    // 0xD800 is a high surrogate with no low one after it. Counting starts with the program name
    // as 0, so "ok" is 1 and the bad argument is 2. The message shows the surrogate as U+FFFD.
    const Parsed parsed = parse_in_child(std::wstring(L"prog ok x") + wchar_t(0xD800) + L"y");
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.args,
              std::vector<std::string>{"argument 2 is not valid Unicode text: \"x\xef\xbf\xbdy\""});
}

TEST(CommandLine, ProgramNameThatIsNotUnicodeReadsWithReplacement) {
    // A lone low surrogate in the program name is replaced by U+FFFD, where the same fault in an
    // argument refuses the whole line.
    const Parsed parsed = parse_in_child(std::wstring(L"pr") + wchar_t(0xDC00) + L"og run");
    EXPECT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.args, (std::vector<std::string>{"pr\xef\xbf\xbdog", "run"}));
}

}  // namespace
