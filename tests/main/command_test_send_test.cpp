/*
 * Runs `sorvendale test-send` as a process of its own, with the answer to its confirmation prompt
 * on standard input, and compares exit code, standard output and error output with exact texts.
 * The prompt is expected on standard output and errors on the other stream, so an empty standard
 * output shows that a command was refused before asking. Between them the tests cover refusal of
 * bad input, the question, and the handing over to a driver, either dry-run or a script in place
 * of kdeconnect-cli.
 */
#include <gtest/gtest.h>

#include "support/command_sandbox.hpp"

using namespace sorvendale::testing;

namespace {

const std::string k_to = "+48501234567";
const std::string k_usage = "error: usage: sorvendale test-send +48501234567 \"text\"\n";

// The caller passes the body already quoted and escaped. No newline follows the prompt, so the
// expected output ends right after the blank.
std::string prompt(const std::string &quoted_body, const std::string &driver) {
    return "Send " + quoted_body + " to " + k_to + " via " + driver + "? Type yes to confirm: ";
}

TEST(TestSend, SendsOnlyWhenTheFirstWordOfTheAnswerIsYes) {
    // Only the first word of the first line counts, and it must be exactly "yes": "yes please"
    // sends, but "yes, send it" does not, as its first word is "yes,". The end of input ends a
    // line as well, and a byte that is not valid UTF-8 spoils the line even after a good first
    // word.
    const struct {
        std::string answer;
        bool sends;
    } cases[] = {
        {"yes\n", true},
        {"yes", true},
        {"   yes\n", true},
        {"yes please\n", true},
        {"\tyes\tnow\n", true},
        {"yes\r\n", true},
        {"yes\xc2\xa0please\n", true},  // no-break space separates words too
        {"", false},
        {"\n", false},
        {"y\n", false},
        {"YES\n", false},
        {"Yes\n", false},
        {"yes!\n", false},
        {"yes, send it\n", false},
        {"no\n", false},
        {"no\nyes\n", false},   // only the first line is read
        {"yes \xff\n", false},  // not text: no answer
    };
    CommandSandbox box;
    box.write_paired_config("dry-run");
    for (const auto &c : cases) {
        auto r = box.run({"test-send", k_to, "hi \"there\"\tok"}, c.answer);
        EXPECT_EQ(r.out, prompt("\"hi \\\"there\\\"\\tok\"", "dry-run")) << c.answer;
        if (c.sends) {
            EXPECT_EQ(r.exit_code, 0) << c.answer;
            EXPECT_EQ(r.err, "[dry-run] would send to " + k_to + ": \"hi \\\"there\\\"\\tok\"\n") << c.answer;
        } else {
            EXPECT_EQ(r.exit_code, 1) << c.answer;
            EXPECT_EQ(r.err, "error: cancelled\n") << c.answer;
        }
    }
}

TEST(TestSend, RefusesBeforeAnyPrompt) {
    const std::string not_paired =
        "error: this computer is not paired yet: run `sorvendale pair <code>` first\n";
    // The "--to" case has no configuration and still gets the usage text, so arguments are counted
    // before pairing is looked at. A body of three white-space characters is refused as too short,
    // and 1601 characters are one past the top.
    const struct {
        std::string driver;  // empty: no configuration file
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"dry-run", {"test-send"}, k_usage},
        {"dry-run", {"test-send", k_to}, k_usage},
        {"dry-run", {"test-send", k_to, "a", "b"}, k_usage},
        {"", {"test-send", "--to", k_to, "hi"}, k_usage},
        {"", {"test-send", k_to, "hi"}, not_paired},
        {"KDEConnect",
         {"test-send", k_to, "hi"},
         "error: unknown driver \"KDEConnect\" (choose one of: dry-run, kdeconnect, macos-messages)\n"},
        {"dry-run", {"test-send", "-48501234567", "hi"}, "error: recipient \"-48501234567\" is not E.164\n"},
        {"dry-run", {"test-send", "+0123456789", "hi"}, "error: recipient \"+0123456789\" is not E.164\n"},
        {"dry-run", {"test-send", k_to, " \t\n"}, "error: body must be 1-1600 characters\n"},
        {"dry-run", {"test-send", k_to, std::string(1601, 'x')}, "error: body must be 1-1600 characters\n"},
    };
    for (const auto &c : cases) {
        CommandSandbox box;
        if (!c.driver.empty()) box.write_paired_config(c.driver);
        auto r = box.run(c.args, "yes\n");
        EXPECT_EQ(r.exit_code, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(TestSend, WithoutAConfigurationPath) {
    ProcessOptions opts;
    for (const char *name : {"SORVENDALE_CONFIG", "APPDATA", "HOME", "XDG_CONFIG_HOME"})
        opts.env[name] = std::nullopt;
    opts.input = "yes\n";
    auto r = run_process_sync({program_path("sorvendale"), "test-send", k_to, "hi"}, opts);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: $HOME is not set\n");
}

TEST(TestSend, SendsThroughKdeconnectCli) {
    // The listing names the configured phone: it is reachable.
    const std::string k_list = "[ \"$1\" = --list-available ] && echo phone-7 && exit 0\n";
    // Brackets round each argument show that the two-line body arrives as one argument. The
    // listing call exits before the loop that records, so only a send leaves a trace, even one
    // that then fails.
    const std::string sent =
        "[--device=phone-7][--send-sms=two words\nand a line][--destination=" + k_to + "]";
    const struct {
        std::string script;
        int exit_code;
        std::string err;
        std::string calls;
    } cases[] = {
        {k_list + "for a in \"$@\"; do printf '[%s]' \"$a\" >> \"$CALLS\"; done\n", 0, "", sent},
        {k_list + "for a in \"$@\"; do printf '[%s]' \"$a\" >> \"$CALLS\"; done\necho boom >&2\nexit 1\n", 1,
         "error: KDE Connect could not send: kdeconnect-cli: exit status 1: boom\n", sent},
        // Away from the computer: listed by nobody, and nothing is handed to kdeconnect-cli.
        {"[ \"$1\" = --list-available ] && echo '0 devices found' >&2 && exit 0\n"
         "for a in \"$@\"; do printf '[%s]' \"$a\" >> \"$CALLS\"; done\n",
         1,
         "error: KDE Connect device phone-7 is not reachable: open KDE Connect on the phone and make sure "
         "it is paired\n",
         ""},
    };
    for (const auto &c : cases) {
        CommandSandbox box;
        box.write_paired_config("kdeconnect", {{"device", "phone-7"}});
        box.fake_kdeconnect_cli(c.script);
        auto r = box.run({"test-send", k_to, "two words\nand a line"}, "yes\n");
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, prompt("\"two words\\nand a line\"", "kdeconnect"));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(box.calls_file()), c.calls);
    }
}

}  // namespace
