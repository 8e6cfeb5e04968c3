#include "driver/driver.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>

#include "platform/build_os.hpp"
#include "util/runtime.hpp"

using namespace sorvendale;
using namespace std::chrono_literals;

namespace {

// Tail of the unknown-driver error. The names stand in the same order as in list_drivers(), so a
// new driver changes both texts.
const std::string k_choices = " (choose one of: dry-run, kdeconnect, macos-messages)";

// Records each run when it is awaited and gives a set answer, or hangs until cancelled.
class RecordingRunner final : public CommandRunner {
public:
    struct Call {
        std::string program;
        std::vector<std::string> args;
    };
    std::vector<Call> calls;
    std::optional<Result<std::string>> answer;  // nothing: hang
    // Set only once the hanging wait has ended, so a test can tell a run that was unwound from one
    // that was merely abandoned.
    bool cancelled = false;

    // A plain function that hands its arguments to the coroutine below. An asio awaitable starts
    // suspended, so nothing is recorded if the driver creates the run but never awaits it.
    asio::awaitable<Result<std::string>> run_program(std::string program,
                                                     std::vector<std::string> args) override {
        return record(std::move(program), std::move(args));
    }

private:
    asio::awaitable<Result<std::string>> record(std::string program, std::vector<std::string> args) {
        calls.push_back({std::move(program), std::move(args)});
        // Returns a copy and leaves the answer in place, so it serves later runs too until a test
        // replaces it.
        if (answer) co_return *answer;
        asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
        // as_tuple delivers the cancellation as a value. With plain use_awaitable it would be
        // thrown here and the next line would never set the flag.
        co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        cancelled = true;
        co_return fail("hung");
    }
};

// Folds success and failure into one string, so a single comparison covers both and a mismatch
// prints the actual error.
std::string error_of(const Status &s) { return s ? std::string("<ready>") : s.error(); }

class DriverTest : public ::testing::Test {
protected:
    // Fills the fields directly instead of going through the configuration. Setting os by hand
    // lets the macOS path run on any build machine, and the service is passed raw so that its
    // normalisation is tested as well.
    Driver messages(const std::string &service, const std::string &os = "macos") {
        Driver d;
        d.kind = DriverKind::MacosMessages;
        d.option = service;
        d.runner = runner_;
        d.os = os;
        return d;
    }
    // The limit matters only when the runner has no answer; otherwise the check ends at once.
    std::string check(const Driver &d, Duration limit = 5s) {
        return error_of(run_to_completion(*io_, check_ready(d, limit)));
    }
    std::string send(const Driver &d, const std::string &to, const std::string &body) {
        return error_of(run_to_completion(*io_, send_text(d, to, body)));
    }

    std::unique_ptr<asio::io_context> io_ = runtime();
    // Shared with the drivers built by messages(), which is why a test can change the answer or
    // read the calls after the driver has been made.
    std::shared_ptr<RecordingRunner> runner_ = std::make_shared<RecordingRunner>();
};

TEST(DriverConfig, NamesAndOptions) {
    // Holds the options of two drivers at once, so each row shows that a driver takes its own key
    // alone: service for macos-messages, device for kdeconnect, and none for dry-run.
    const std::map<std::string, std::string> all{{"service", "iMessage"}, {"device", "abc123"}};
    const struct {
        std::string name;
        std::map<std::string, std::string> options;
        DriverKind kind;
        std::string option;
    } cases[] = {
        {"dry-run", all, DriverKind::DryRun, ""},
        {"macos-messages", all, DriverKind::MacosMessages, "iMessage"},
        {"macos-messages", {}, DriverKind::MacosMessages, ""},
        {"kdeconnect", all, DriverKind::Kdeconnect, "abc123"},
        {"kdeconnect", {{"service", "sms"}}, DriverKind::Kdeconnect, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto d = driver_from_config(c.name, c.options);
        ASSERT_TRUE(d.ok()) << d.error();
        EXPECT_EQ(d->kind, c.kind);
        EXPECT_EQ(d->name(), c.name);
        EXPECT_EQ(d->option, c.option);
        EXPECT_FALSE(d->kdeconnect_cli.has_value());
        EXPECT_EQ(d->os, build_os());
        EXPECT_NE(d->runner, nullptr);
    }
    // Every new Driver has its own runner; copies share it.
    auto a = driver_from_config("dry-run", {}), b = driver_from_config("dry-run", {});
    EXPECT_NE(a->runner, b->runner);
    Driver copy = *a;
    EXPECT_EQ(copy.runner, a->runner);
}

TEST(DriverConfig, UnknownNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"KDEConnect", "\"KDEConnect\""},
        {"Dry-Run", "\"Dry-Run\""},
        {"", "\"\""},
        {"dry-run\n", "\"dry-run\\n\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"zero\u200bwidth", "\"zero\\u{200b}width\""},
    };
    for (const auto &[name, shown] : cases) {
        auto d = driver_from_config(name, {});
        ASSERT_FALSE(d.ok()) << name;
        EXPECT_EQ(d.error(), "unknown driver " + shown + k_choices);
    }
    EXPECT_EQ(list_drivers(), "dry-run, kdeconnect, macos-messages");
}

TEST(DriverConfig, OptionLookup) {
    EXPECT_EQ(driver_option({{"device", "x"}}, "device"), "x");
    // A missing key reads as an empty string, not as an error.
    EXPECT_EQ(driver_option({{"device", "x"}}, "service"), "");
}

TEST(MessagesTexts, ServiceAndOs) {
    // Case is ignored, but the whole string has to match.
    for (const char *o : {"imessage", "iMessage", "IMESSAGE"})
        EXPECT_EQ(messages_service(o), "imessage") << o;
    // Anything else falls back to sms, including an empty option. Nothing is trimmed, so "imessage
    // " with its trailing space is sms too.
    for (const char *o : {"", "sms", "SMS", "imessage ", "i-message", "imessages"})
        EXPECT_EQ(messages_service(o), "sms") << o;
    EXPECT_FALSE(not_macos("macos"));
    // The system name, unlike the service, is compared with its case: "MacOS" does not count as
    // macOS.
    for (const char *os : {"linux", "windows", "MacOS", ""}) EXPECT_TRUE(not_macos(os)) << os;
}

TEST(MessagesTexts, ScriptsByteForByte) {
    const struct {
        std::string_view script;
        std::size_t bytes;
        // Number of leading tabs on each line, in order, so the list's length also fixes the
        // number of lines.
        std::vector<int> tabs;
    } scripts[] = {
        {messages_ready_script(), 468, {0, 1, 1, 2, 3, 2, 3, 2, 2, 2, 3, 4, 3, 4, 3, 2, 2, 1, 0}},
        {messages_send_script(), 417, {0, 1, 1, 1, 1, 2, 3, 2, 3, 2, 2, 2, 1, 0}},
    };
    for (const auto &s : scripts) {
        EXPECT_EQ(s.script.size(), s.bytes);
        EXPECT_NE(s.script.back(), '\n');
        std::vector<int> tabs;
        std::size_t start = 0;
        // The scripts have no final line break, so the last line ends at size(). start then
        // becomes size() + 1, which is what stops the loop.
        while (start <= s.script.size()) {
            std::size_t end = s.script.find('\n', start);
            if (end == std::string_view::npos) end = s.script.size();
            const auto line = s.script.substr(start, end - start);
            const auto indent = line.find_first_not_of('\t');
            // Indentation is tabs only; a space after the tabs would not show up in the counted
            // depth.
            EXPECT_NE(line[indent], ' ') << line;
            tabs.push_back(static_cast<int>(indent));
            start = end + 1;
        }
        EXPECT_EQ(tabs, s.tabs);
    }
    // The service is the script's first argument, which matches the argument list expected in the
    // readiness test.
    EXPECT_EQ(messages_ready_script().substr(0, 47), "on run argv\n\tset wantService to item 1 of argv\n");
    EXPECT_NE(messages_send_script().find("\n\t\tset theTarget to participant theNumber of theAccount\n"),
              std::string_view::npos);
}

TEST(MessagesTexts, ErrorTextByNumber) {
    const std::string automation =
        "macOS does not let Sorvendale Bridge control Messages (" + messages_automation_hint() + "): ";
    // The text is chosen by the error number found anywhere in the message. -1743 is stronger than
    // -1728: "both -1728 and -1743" gives the automation text although -1728 comes first. Without
    // either number the general prefix is used, and the original error is kept at the end in all
    // cases.
    const struct {
        std::string service, error, expected;
    } cases[] = {
        {"sms", "osascript: exit status 1: execution error: Not authorized (-1743)",
         automation + "osascript: exit status 1: execution error: Not authorized (-1743)"},
        {"sms", "both -1728 and -1743", automation + "both -1728 and -1743"},
        {"imessage", "osascript: exit status 1: Can't get account (-1728)",
         messages_account_hint("imessage") + ": osascript: exit status 1: Can't get account (-1728)"},
        {"sms", "x (-1728)", messages_account_hint("sms") + ": x (-1728)"},
        {"sms", "osascript: No such file or directory (os error 2)",
         "cannot talk to Messages.app: osascript: No such file or directory (os error 2)"},
    };
    for (const auto &c : cases) EXPECT_EQ(messages_error_text(c.service, c.error), c.expected) << c.error;
    EXPECT_EQ(
        messages_automation_hint(),
        "allow Sorvendale Bridge, or the terminal you run it from, to control Messages in System Settings "
        "\u2192 Privacy & Security \u2192 Automation");
    EXPECT_EQ(
        messages_account_hint("imessage"),
        "no iMessage account in Messages.app: open Messages on this Mac and sign in with your Apple Account "
        "(Messages \u2192 Settings \u2192 iMessage)");
    EXPECT_EQ(
        messages_account_hint("sms"),
        "no SMS account in Messages.app: on your iPhone turn on Settings \u2192 Apps \u2192 Messages \u2192 "
        "Text Message Forwarding (Settings \u2192 Messages on iOS 17 and older) for this Mac, and sign in to "
        "Messages on the Mac with the same Apple Account");
}

TEST_F(DriverTest, MessagesReadinessAnswers) {
    const std::string imessage_off =
        "the iMessage account in Messages.app is turned off: turn it on in Messages \u2192 Settings \u2192 "
        "iMessage on this Mac";
    const std::string sms_off =
        "the SMS account in Messages.app is turned off: on your iPhone turn on Text Message Forwarding for "
        "this "
        "Mac again";
    const std::string denied = "osascript: exit status 1: 0:120: execution error: Not authorized. (-1743)";
    const std::string no_account = "osascript: exit status 1: execution error: Can't get account 1. (-1728)";
    // The script's output is trimmed and then compared exactly with "missing" and "disabled".
    // Anything else counts as ready, even empty output, "Disabled" or "missing account". A failed
    // run goes through messages_error_text instead.
    const struct {
        std::string option;
        Result<std::string> answer;
        std::string expected;
    } cases[] = {
        {"", std::string("missing\n"), messages_account_hint("sms")},
        {"iMessage", std::string("missing"), messages_account_hint("imessage")},
        {"imessage", std::string(" disabled \n"), imessage_off},
        {"SMS", std::string("disabled"), sms_off},
        {"sms", std::string("ok\n"), "<ready>"},
        {"sms", std::string(""), "<ready>"},
        {"sms", std::string("Disabled"), "<ready>"},
        {"sms", std::string("missing account"), "<ready>"},
        {"sms", fail(denied), messages_error_text("sms", denied)},
        {"imessage", fail(no_account), messages_account_hint("imessage") + ": " + no_account},
        {"sms", fail("osascript: signal 9"), "cannot talk to Messages.app: osascript: signal 9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option + " / " + (c.answer ? *c.answer : c.answer.error()));
        // Clearing the log keeps the count below at one run per case.
        runner_->calls.clear();
        runner_->answer = c.answer;
        EXPECT_EQ(check(messages(c.option)), c.expected);
        ASSERT_EQ(runner_->calls.size(), 1u);
        EXPECT_EQ(runner_->calls[0].program, "/usr/bin/osascript");
        // The script travels inline after -e and the service follows in its normalised form, so an
        // empty option arrives as "sms".
        const std::vector<std::string> args{"-e", std::string(messages_ready_script()),
                                            messages_service(c.option)};
        EXPECT_EQ(runner_->calls[0].args, args);
    }
}

TEST_F(DriverTest, MessagesReadinessPastTheLimit) {
    const auto start = std::chrono::steady_clock::now();
    // No answer is set, so the runner hangs and the 50 ms limit has to end the check.
    EXPECT_EQ(check(messages("sms"), 50ms),
              "Messages.app did not answer; if macOS asks whether Sorvendale Bridge may control Messages, "
              "click OK (" +
                  messages_automation_hint() + ")");
    // Generous for a slow machine, yet far below the hour the runner would wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(runner_->cancelled);
}

TEST_F(DriverTest, MessagesSend) {
    runner_->answer = std::string("ignored output");
    EXPECT_EQ(send(messages("iMessage"), "+15551234567", "two\nlines \"quoted\""), "<ready>");
    ASSERT_EQ(runner_->calls.size(), 1u);
    EXPECT_EQ(runner_->calls[0].program, "/usr/bin/osascript");
    // Number, body and service follow the script as separate arguments. The line break and the
    // quotes need no escaping because the body is never pasted into the script text.
    const std::vector<std::string> args{"-e", std::string(messages_send_script()), "+15551234567",
                                        "two\nlines \"quoted\"", "imessage"};
    EXPECT_EQ(runner_->calls[0].args, args);

    const std::string denied = "osascript: exit status 1: not allowed (-1743)";
    runner_->answer = fail(denied);
    EXPECT_EQ(send(messages("sms"), "+15551234567", "hi"), messages_error_text("sms", denied));
}

TEST_F(DriverTest, MessagesElsewhereStartsNothing) {
    // With an answer ready, a missing system check would show up as "<ready>" and a recorded call,
    // not as a hang.
    runner_->answer = std::string("ok");
    for (const char *os : {"windows", "linux"}) {
        EXPECT_EQ(check(messages("sms", os)), "not supported on this operating system");
        EXPECT_EQ(send(messages("sms", os), "+15551234567", "hi"), "not supported on this operating system");
    }
    EXPECT_TRUE(runner_->calls.empty());
}

TEST_F(DriverTest, DryRunPrintsOneLine) {
    Driver d = *driver_from_config("dry-run", {});
    // Replaces the driver's own runner so that the empty call list below proves that neither the
    // check nor the send ran a program.
    d.runner = runner_;
    EXPECT_EQ(check(d), "<ready>");
    ::testing::internal::CaptureStderr();
    const std::string result = send(d, "+15551234567", "hi \"you\"\n\tthere");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, "<ready>");
    // The body is quoted and escaped, so a message with a line break and a tab still takes up one
    // line of output; the number is printed as it is.
    EXPECT_EQ(printed, "[dry-run] would send to +15551234567: \"hi \\\"you\\\"\\n\\tthere\"\n");
    EXPECT_TRUE(runner_->calls.empty());
}

}  // namespace
