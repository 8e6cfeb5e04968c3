/*
 * Runs the doctor command in a sandbox and compares its whole report: the pairing first, then one
 * line per driver. Each test prepares the configuration and a fake kdeconnect-cli before the run,
 * because the command reads both while it works. A missing pairing or a driver that is not ready
 * is only reported and leaves the exit code at 0; having no place to look for the configuration
 * makes it 1.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.hpp"
#include "platform/build_os.hpp"
#include "support/command_sandbox.hpp"

using namespace sorvendale::testing;
namespace fs = std::filesystem;

namespace {

// Driver names are padded to a common width of 16 characters, the longest name plus two spaces, so
// a longer driver name would shift all of these lines.
const std::string k_ready_dry_run = "  \u2713 dry-run         ready\n";
const std::string k_kdeconnect_ok = "  \u2713 kdeconnect      ready\n";
const std::string k_not_macos = "  \u2717 macos-messages  not supported on this operating system\n";
const std::string k_not_paired =
    "Pairing:  not paired \u2014 this computer is not paired yet: run `sorvendale pair <code>` first\n";

// A kdeconnect-cli that records its arguments and lists the given output.
std::string listing_script(const std::string &listing, int exit_code = 0) {
    // The listing becomes printf's format string: a \n written in it turns into a line break, and
    // a percent sign would be read as a conversion.
    return "printf '%s\\n' \"$*\" >> \"$CALLS\"\nprintf '" + listing + "'\nexit " +
           std::to_string(exit_code) + "\n";
}

class Doctor : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the expected reports can count
        // on the "not supported" line for Messages.
        if (sorvendale::build_os() == "macos") GTEST_SKIP() << "the Messages check runs osascript there";
    }
    CommandSandbox box;
};

TEST_F(Doctor, PairedShowsThePairingAndGivesOnlyTheConfiguredDriverItsOptions) {
    const struct {
        std::string driver;
        std::string listing;
        std::string kdeconnect_line;
        std::string calls;
    } cases[] = {
        // The configured device id is ready only when the listing names it.
        {"kdeconnect", "phone-7\\n dev-from-config \\n", k_kdeconnect_ok, "--list-available --id-only\n"},
        {"kdeconnect", "phone-7\\n",
         "  \u2717 kdeconnect      KDE Connect device dev-from-config is not reachable: open KDE Connect on "
         "the phone and make sure it is paired\n",
         "--list-available --id-only\n"},
        // Another driver configured: kdeconnect is checked without the device option.
        {"dry-run", "\\n  phone-7  \\n", k_kdeconnect_ok, "--list-available --id-only\n"},
        {"dry-run", "",
         "  \u2717 kdeconnect      no reachable KDE Connect device: open KDE Connect on the phone and make "
         "sure "
         "it is paired\n",
         "--list-available --id-only\n"},
    };
    for (const auto &c : cases) {
        // A new sandbox for each case gives it a call log of its own; with the shared one, calls
        // from earlier cases would add up.
        CommandSandbox paired;
        // The device option is written in each case. With dry-run configured it must not reach
        // kdeconnect, which is why phone-7 alone is enough there.
        paired.write_paired_config(c.driver, {{"device", "dev-from-config"}});
        paired.fake_kdeconnect_cli(listing_script(c.listing));
        // An extra argument changes nothing.
        auto r = paired.run({"doctor", "ignored"});
        EXPECT_EQ(r.exit_code, 0) << c.driver;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "Pairing:  dev-1 on http://127.0.0.1:9 (driver " + c.driver +
                             ")\nConfig:   " + paired.config_file().string() + "\n" + k_ready_dry_run +
                             c.kdeconnect_line + k_not_macos);
        // A single listing call and no send: the check asks about the phone but never texts it.
        EXPECT_EQ(read_file(paired.calls_file()), c.calls);
    }
}

TEST_F(Doctor, NotPairedStillChecksEveryDriverAndSucceeds) {
    const struct {
        std::string script;
        std::string kdeconnect_line;
    } cases[] = {
        {listing_script("phone-7\\n"), k_kdeconnect_ok},
        {listing_script("boom", 1), "  \u2717 kdeconnect      kdeconnect-cli: exit status 1: boom\n"},
    };
    for (const auto &c : cases) {
        box.fake_kdeconnect_cli(c.script);
        auto r = box.run({"doctor"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, k_not_paired + k_ready_dry_run + c.kdeconnect_line + k_not_macos);
    }
}

TEST_F(Doctor, UnreadableConfigurationIsShownAsNotPaired) {
    // Well-formed JSON that read_config nevertheless rejects, as the next lines confirm before the
    // report is compared.
    write_file(box.config_file(), "{\"server\": null}");
    const auto read = sorvendale::read_config(box.config_file().string());
    ASSERT_FALSE(read.ok());
    box.fake_kdeconnect_cli(listing_script("phone-7\\n"));
    auto r = box.run({"doctor"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Pairing:  not paired \u2014 " + sorvendale::config_error_text(read.error()) + "\n" +
                         k_ready_dry_run + k_kdeconnect_ok + k_not_macos);
    // The expected text above comes from the program's own functions, so this separately pins that
    // the reason starts with the file's path.
    EXPECT_EQ(r.out.find("Pairing:  not paired \u2014 " + box.config_file().string() + ": "), 0u);
}

TEST_F(Doctor, WithoutKdeconnectCliSaysHowToGetIt) {
    // These paths are searched after PATH, so a copy installed there would be found although the
    // sandbox holds no fake.
    for (const char *fixed : {"/usr/bin/kdeconnect-cli", "/usr/local/bin/kdeconnect-cli"})
        if (fs::exists(fixed)) GTEST_SKIP() << fixed << " is installed here";
    auto r = box.run({"doctor"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, k_not_paired + k_ready_dry_run +
                         "  \u2717 kdeconnect      kdeconnect-cli not found: install KDE Connect and pair "
                         "your Android phone with it\n" +
                         k_not_macos);
}

TEST_F(Doctor, FailsOnlyWithoutAConfigurationPath) {
    // Starts the program directly instead of through the sandbox, to control its environment: with
    // these four variables unset there is no path left to derive.
    ProcessOptions opts;
    for (const char *name : {"SORVENDALE_CONFIG", "APPDATA", "HOME", "XDG_CONFIG_HOME"})
        opts.env[name] = std::nullopt;
    auto r = run_process_sync({program_path("sorvendale"), "doctor"}, opts);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // The command stops before printing any part of the report, so standard output stays empty.
    EXPECT_EQ(r.err, "error: $HOME is not set\n");
}

}  // namespace
