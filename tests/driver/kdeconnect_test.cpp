// The KDE Connect driver against a fake kdeconnect-cli on a test PATH, through the real runner.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "driver/driver.hpp"
#include "support/process_probe.hpp"
#include "support/sandbox.hpp"
#include "util/runtime.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Expected when no device id is configured and the listing holds none.
const std::string k_no_device =
    "no reachable KDE Connect device: open KDE Connect on the phone and make sure it is paired";
// Expected when neither PATH nor the fixed install paths lead to the program.
const std::string k_not_found =
    "kdeconnect-cli not found: install KDE Connect and pair your Android phone with it";

std::string error_of(const Status &s) { return s ? std::string("<ready>") : s.error(); }

class KdeconnectTest : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so PATH already names the two directories
    // when they are created. Without a device option the driver takes whichever phone is listed
    // first.
    KdeconnectTest() {
        fs::create_directory(first_);
        fs::create_directory(second_);
        auto d = driver_from_config("kdeconnect", {});
        driver_ = *d;
    }

    // The fake program in the second PATH entry: records its arguments, then runs `body`.
    std::string fake(const std::string &body) {
        const auto path = second_ / "kdeconnect-cli";
        // The brackets show where each argument starts and ends. The redirection truncates the
        // file, so after several runs only the arguments of the last one remain.
        write_script(path, "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.args\"\n" + body);
        return path.string();
    }
    std::string args_seen() { return read_file(second_ / "kdeconnect-cli.args"); }

    std::string check(Duration limit = 10s) {
        return error_of(run_to_completion(*io_, check_ready(driver_, limit)));
    }
    // Takes the program's path directly, leaving the PATH search out of the result.
    Result<std::string> pick(const std::string &cli) {
        return run_to_completion(*io_, pick_kdeconnect_device(driver_, cli));
    }

    // Declaration order matters from here on: the two directories are built from dir_, and the
    // PATH value from both of them.
    TempDir dir_;
    fs::path first_ = dir_ / "first";
    fs::path second_ = dir_ / "second";
    // first_ comes before second_, so a test can put something ahead of the fake program. The
    // system directories stay in the list for the tools the scripts call, such as sleep.
    ScopedEnv path_{"PATH", first_.string() + ":" + second_.string() + ":/usr/bin:/bin"};
    std::unique_ptr<asio::io_context> io_ = runtime();
    Driver driver_;
};

TEST_F(KdeconnectTest, DeviceListings) {
    // The first line that is not blank wins, trimmed of spaces and carriage returns. A listing
    // without such a line means no device, even though the program exited with 0, while a non-zero
    // exit reports the status and the error output.
    const struct {
        const char *label;
        std::string body;
        Result<std::string> expected;
    } cases[] = {
        {"blank lines, then an id with spaces", "printf '\\n   \\r\\n  abc123  \\r\\nsecond-id\\n'\n",
         std::string("abc123")},
        {"one id without a line break", "printf 'only-one'\n", std::string("only-one")},
        {"nothing printed", "", fail(k_no_device)},
        {"only white space", "printf '\\n \\n\\t\\n'\n", fail(k_no_device)},
        {"exit 1 with a message", "echo 'kdeconnectd is not running' >&2\nexit 1\n",
         fail("kdeconnect-cli: exit status 1: kdeconnectd is not running")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string cli = fake(c.body);
        auto picked = pick(cli);
        // Read before check() runs the program again and overwrites the record.
        EXPECT_EQ(args_seen(), "[--list-available][--id-only]");
        if (c.expected) {
            ASSERT_TRUE(picked.ok()) << picked.error();
            EXPECT_EQ(*picked, *c.expected);
            EXPECT_EQ(check(), "<ready>");
        } else {
            ASSERT_FALSE(picked.ok()) << *picked;
            EXPECT_EQ(picked.error(), c.expected.error());
            EXPECT_EQ(check(), c.expected.error());
        }
    }
}

TEST_F(KdeconnectTest, SearchSkipsDirectoriesAndPrefersExe) {
    const std::string script = fake("");
    // Both names exist as directories in the earlier PATH entry, so a search that tested only for
    // existence would stop here instead of going on to the script.
    fs::create_directory(first_ / "kdeconnect-cli.exe");
    fs::create_directory(first_ / "kdeconnect-cli");
    EXPECT_EQ(*find_kdeconnect_cli(driver_), script);

    // Within one directory the .exe name is tried before the plain one.
    write_script(second_ / "kdeconnect-cli.exe", "");
    EXPECT_EQ(*find_kdeconnect_cli(driver_), (second_ / "kdeconnect-cli.exe").string());

    Driver configured = driver_;
    // A configured path is returned as it stands, without checking that it exists.
    configured.kdeconnect_cli = "/nowhere/kdeconnect-cli";
    EXPECT_EQ(*find_kdeconnect_cli(configured), "/nowhere/kdeconnect-cli");
}

TEST_F(KdeconnectTest, EmptyEntryMeansWorkingDirectory) {
    write_script(dir_ / "kdeconnect-cli", "");
    ScopedCwd cwd(dir_.path());
    // The leading colon makes an empty first entry. The result is the bare file name, with no
    // directory put in front.
    ScopedEnv path("PATH", ":" + first_.string());
    EXPECT_EQ(*find_kdeconnect_cli(driver_), "kdeconnect-cli");
}

TEST_F(KdeconnectTest, FixedPathsAfterPath) {
    for (const char *p : {"/usr/bin/kdeconnect-cli", "/usr/local/bin/kdeconnect-cli",
                          "/Applications/KDE Connect.app/Contents/MacOS/kdeconnect-cli"}) {
        // The search would find an installed copy after PATH, and the not-found expectations could
        // not hold.
        if (fs::exists(p)) GTEST_SKIP() << p << " is installed here";
    }
    // Here the two Windows paths are single relative names, so a working directory can hold them.
    ScopedCwd cwd(dir_.path());
    // Neither a nullopt PATH nor one naming an empty directory yields the program, so both go on
    // to the fixed paths.
    for (std::optional<std::string> path : {std::optional<std::string>(), std::optional(first_.string())}) {
        ScopedEnv env("PATH", path);
        EXPECT_EQ(find_kdeconnect_cli(driver_).error(), k_not_found);
        EXPECT_EQ(check(), k_not_found);
    }
    const std::string x86 = "C:\\Program Files (x86)\\KDE Connect\\bin\\kdeconnect-cli.exe";
    fs::create_directory(dir_ / x86);  // a directory is accepted at a fixed path
    ScopedEnv env("PATH", first_.string());
    EXPECT_EQ(*find_kdeconnect_cli(driver_), x86);
}

// kdeconnect-cli as it answers for a configured id: the listing names only the reachable
// devices (with "N devices found" on standard error), and a send to a device that is away exits
// 0 with nothing printed. Every run appends its arguments to "$0.calls".
std::string fake_cli(const std::string &listing, const std::string &listing_exit = "exit 0") {
    // Joins a run's arguments with spaces on one line, so the log shows how many runs there were
    // and in which order.
    return "printf '%s\\n' \"$*\" >> \"$0.calls\"\n"
           "case \"$1\" in\n"
           "  --list-available) printf '" +
           listing + "'; echo '0 devices found' >&2; " + listing_exit +
           " ;;\n"
           "  *) exit 0 ;;\n"
           "esac\n";
}

TEST_F(KdeconnectTest, ConfiguredDeviceMustBeListed) {
    const std::string unreachable =
        "KDE Connect device my-phone is not reachable: open KDE Connect on the phone and make sure it is "
        "paired";
    // One line of the call log per run: a check leaves the listing alone, a successful send leaves
    // the listing and then the send.
    const std::string listing = "--list-available --id-only\n";
    const std::string send = "--device=my-phone --send-sms=hi --destination=+15551234567\n";
    // The configured id must equal a whole trimmed line. With "my-phone-2" and "my" listed,
    // "my-phone" is still unreachable, so neither a longer nor a shorter id passes for it.
    const struct {
        const char *label;
        std::string script;
        std::string error;  // empty: ready, and the send goes out
    } cases[] = {
        {"listed among others, with spaces and CRLF", fake_cli("other\\r\\n  my-phone  \\r\\n"), ""},
        {"listed alone without a line break", fake_cli("my-phone"), ""},
        {"nothing reachable", fake_cli(""), unreachable},
        {"only another phone reachable", fake_cli("other-phone\\n"), unreachable},
        {"only a longer id listed", fake_cli("my-phone-2\\nmy\\n"), unreachable},
        {"the listing fails", fake_cli("", "echo 'no session bus' >&2; exit 1"),
         "kdeconnect-cli: exit status 1: 0 devices found\nno session bus"},
    };
    driver_.option = "my-phone";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fake(c.script);
        const fs::path calls = second_ / "kdeconnect-cli.calls";
        // The log only grows, so it is removed before the check and again before the send to count
        // each one's runs separately.
        fs::remove(calls);
        EXPECT_EQ(check(), c.error.empty() ? "<ready>" : c.error);
        EXPECT_EQ(read_file(calls), listing);

        fs::remove(calls);
        const Status sent = run_to_completion(*io_, send_text(driver_, "+15551234567", "hi"));
        EXPECT_EQ(error_of(sent), c.error.empty() ? "<ready>" : c.error);
        EXPECT_EQ(read_file(calls), c.error.empty() ? listing + send : listing)
            << "nothing is sent to a phone that is not listed";
    }
}

TEST_F(KdeconnectTest, SendPassesEachArgumentWhole) {
    // Answers the listing with a padded id and lets the send succeed. The send runs last, so its
    // arguments are the ones left in the record, with the id trimmed to phone-1.
    fake("[ \"$1\" = --list-available ] && echo ' phone-1 '\nexit 0\n");
    // The line break, the dashes, the dollar sign and the quotes must arrive inside one argument;
    // going through a shell would expand $HOME and split the text.
    auto sent =
        run_to_completion(*io_, send_text(driver_, "+15551234567", "hello there\n-- $HOME \"quoted\""));
    EXPECT_EQ(error_of(sent), "<ready>");
    EXPECT_EQ(args_seen(),
              "[--device=phone-1][--send-sms=hello there\n-- $HOME \"quoted\"][--destination=+15551234567]");
}

TEST_F(KdeconnectTest, SendFailures) {
    // In the first row the listing is empty, so the send is never tried and "device offline" does
    // not appear. In the second a phone is listed and the send itself fails, which adds the "could
    // not send" prefix.
    const struct {
        std::string body, expected;
    } cases[] = {
        {"[ \"$1\" = --list-available ] && exit 0\necho 'device offline' >&2\nexit 1\n", k_no_device},
        {"[ \"$1\" = --list-available ] && echo phone-1 && exit 0\necho 'device offline' >&2\nexit 1\n",
         "KDE Connect could not send: kdeconnect-cli: exit status 1: device offline"},
    };
    for (const auto &c : cases) {
        fake(c.body);
        EXPECT_EQ(error_of(run_to_completion(*io_, send_text(driver_, "+15551234567", "hi"))), c.expected);
    }
}

TEST_F(KdeconnectTest, HangingListingTimesOutAndIsKilled) {
    // exec keeps the shell's process id for sleep, so the number in the file is that of the
    // process that has to be killed.
    fake("echo $$ > \"$0.pid\"\nexec sleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check(500ms), "the check timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "the program's 30 s were waited out";
    // Waits for nothing: the script must have written its id within the 500 ms the check allowed
    // it.
    const pid_t pid = wait_for_pid_file(second_ / "kdeconnect-cli.pid", 0ms);
    ASSERT_GT(pid, 0);
    // By the time the check has returned its timeout, the program must be gone, not left to finish
    // on its own.
    EXPECT_FALSE(process_running(pid));
}

}  // namespace
