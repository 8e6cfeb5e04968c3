/*
 * Runs the two built programs with whole command lines and compares exit code, standard output and
 * standard error with texts written out here. `run` turns an Invocation into an argument vector,
 * and tests steer the child through ProcessOptions::env, where a value sets a variable and nullopt
 * takes it away. Tests that need files keep them in a TempDir of their own. Several tests share
 * expected_usage, so a change to the program's help text has to be made here too.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "service/autostart.hpp"
#include "support/sandbox.hpp"

using namespace sorvendale::testing;
namespace fs = std::filesystem;

namespace {

// The usage and connect tests put this address in their expected texts, so it has to be the
// default that the tested programs were built with.
const std::string k_server = SORVENDALE_DEFAULT_SERVER;

// Keeps long runs of blanks countable: `  sorvendale run` has 16 characters, so blanks(26) starts
// its description at offset 42.
std::string blanks(std::size_t n) { return std::string(n, ' '); }

// The usage text written out independently of the program, blank by blank.
std::string expected_usage() {
    // The escapes are the UTF-8 bytes of an em dash, so the expected bytes do not depend on how
    // the compiler reads this source.
    return "Sorvendale Bridge \xe2\x80\x94 lets your AI agents text from your phone, with your approval.\n"
           "Keep this computer on and connected to your phone: an iPhone through Messages on a Mac,\n"
           "or an Android phone through KDE Connect on any computer.\n"
           "\n"
           "Usage:\n"
           "  sorvendale pair <CODE> [--server URL] [--name NAME] [--driver NAME] [--kdeconnect-device ID] "
           "[--messages-service sms|imessage]\n"
           "  sorvendale run" +
           blanks(26) +
           "keep this computer connected and deliver texts\n"
           "  sorvendale app [--background]" +
           blanks(11) +
           "run in the background with a tray icon and a control page\n"
           "  sorvendale connect" +
           blanks(22) +
           "how to connect an AI app\n"
           "  sorvendale doctor\n"
           "  sorvendale test-send <+E164> <text>" +
           blanks(5) +
           "send one message through the driver locally (asks first)\n"
           "  sorvendale service install|uninstall" +
           blanks(5) +
           "start at sign-in (Windows: the tray app; macOS and Linux: a service)\n"
           "  sorvendale unpair\n"
           "  sorvendale version\n"
           "\n"
           "Drivers: dry-run, kdeconnect, macos-messages\n"
           "  macos-messages" +
           blanks(2) +
           "macOS Messages.app with your iPhone (Text Message Forwarding, or iMessage); default on macOS\n"
           "  kdeconnect" +
           blanks(6) +
           "KDE Connect with a paired Android phone; default on Windows and Linux, works on macOS too\n"
           "  dry-run" +
           blanks(9) +
           "prints messages instead of sending; for trying things out\n"
           "\n"
           "AI apps connect to " +
           k_server +
           "/mcp. The Sorvendale server keeps their\n"
           "texts, queues them while this computer or the phone is offline and sends them to\n"
           "this Bridge, which delivers them. Approvals, history and limits are in the\n"
           "dashboard at " +
           k_server +
           "/app.\n"
           "\n"
           "Get a pairing code at " +
           k_server + "/app/devices.\n";
}

// A command line without its first element: `program` is the name that `run` resolves through
// program_path, `args` is what follows it.
struct Invocation {
    const char *program;
    std::vector<std::string> args;
};

// Passes the arguments on unchanged, so an empty string or a word that is not valid UTF-8 reaches
// the program as an argument of its own.
ProcessResult run(const Invocation &r, ProcessOptions opts = {}) {
    std::vector<std::string> argv = {program_path(r.program)};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    return run_process_sync(argv, opts);
}

// Tests the expected text and not the program: a slip in the hand-counted blanks shows up here,
// apart from the comparisons with real output.
TEST(Usage, HasTwentySixLinesWithDescriptionsInTheirColumns) {
    const std::string usage = expected_usage();
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 26);
    EXPECT_EQ(usage.find("keep this computer") - usage.rfind('\n', usage.find("keep this computer")), 43u);
    EXPECT_EQ(usage.find("start at sign-in") - usage.rfind('\n', usage.find("start at sign-in")), 44u);
    EXPECT_EQ(usage.find("prints messages") - usage.rfind('\n', usage.find("prints messages")), 19u);
}

TEST(Program, VersionAndHelpPrintOnStandardOutput) {
    const std::string version = "sorvendale 0.4.2\n";
    // Words after the version or help argument are ignored, as in `-v extra args` and `--help
    // pair`, and the windowed program prints the same texts.
    const struct {
        Invocation run;
        std::string out;
    } cases[] = {
        {{"sorvendale", {"version"}}, version},
        {{"sorvendale", {"-v", "extra", "args"}}, version},
        {{"sorvendale", {"--version"}}, version},
        {{"SorvendaleBridge", {"version"}}, version},
        {{"sorvendale", {"help"}}, expected_usage()},
        {{"sorvendale", {"-h"}}, expected_usage()},
        {{"sorvendale", {"--help", "pair"}}, expected_usage()},
        {{"SorvendaleBridge", {"help"}}, expected_usage()},
    };
    for (const auto &c : cases) {
        ProcessOptions opts;
        // This override must not show in the output: expected_usage names the default server, so a
        // help text that followed the variable would fail.
        opts.env["SORVENDALE_SERVER"] = "http://127.0.0.1:9";
        auto r = run(c.run, opts);
        EXPECT_EQ(r.exit_code, 0) << (c.run.args.empty() ? "" : c.run.args[0]);
        EXPECT_EQ(r.out, c.out) << (c.run.args.empty() ? "" : c.run.args[0]);
        EXPECT_EQ(r.err, "") << (c.run.args.empty() ? "" : c.run.args[0]);
    }
}

TEST(Program, ConsoleBuildWithoutArgumentsFromAShellPrintsUsageOnStandardError) {
    // The child has no console of its own, so the prelude does not turn the empty command line
    // into `app`. Usage shown for want of a command ends with 2, while `help` ends with 0 and the
    // errors below with 1.
    auto r = run({"sorvendale", {}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected_usage());
}

TEST(Program, ErrorsAreOneLineOnStandardErrorWithExitCodeOne) {
    const std::string installer_usage =
        "error: usage: sorvendale _installer path-add|path-remove|autostart-on|autostart-off\n";
    // Command words are case-sensitive, and control characters are quoted as escapes, which keeps
    // the message on one line. The UTF-8 check comes before the command runs, or `version` with a
    // bad second argument would print the version. Arguments are numbered as typed: after
    // `--background` the bad one is 2, although the prelude would put `app` in front. Each bad
    // byte becomes one replacement character, so `\xc0\xaf` gives two.
    const struct {
        Invocation run;
        std::string err;
    } cases[] = {
        {{"sorvendale", {"Pair"}}, "error: unknown command \"Pair\" (try `sorvendale help`)\n"},
        {{"sorvendale", {""}}, "error: unknown command \"\" (try `sorvendale help`)\n"},
        {{"sorvendale", {"--background"}},
         "error: unknown command \"--background\" (try `sorvendale help`)\n"},
        {{"sorvendale", {"-psn_0_1"}}, "error: unknown command \"-psn_0_1\" (try `sorvendale help`)\n"},
        {{"sorvendale", {"tab\tword"}}, "error: unknown command \"tab\\tword\" (try `sorvendale help`)\n"},
        {{"SorvendaleBridge", {"Version"}}, "error: unknown command \"Version\" (try `sorvendale help`)\n"},
        {{"sorvendale", {"_installer"}}, installer_usage},
        {{"sorvendale", {"_installer", "path-add", "path-remove"}}, installer_usage},
        {{"sorvendale", {"version", "\xff"}},
         "error: argument 2 is not valid UTF-8 text: \"\xef\xbf\xbd\"\n"},
        {{"sorvendale", {"caf\xc3", "x"}},
         "error: argument 1 is not valid UTF-8 text: \"caf\xef\xbf\xbd\"\n"},
        {{"SorvendaleBridge", {"--background", "\xc0\xaf"}},
         "error: argument 2 is not valid UTF-8 text: \"\xef\xbf\xbd\xef\xbf\xbd\"\n"},
    };
    for (const auto &c : cases) {
        auto r = run(c.run);
        EXPECT_EQ(r.exit_code, 1) << (c.run.args.empty() ? "" : c.run.args[0]);
        EXPECT_EQ(r.out, "") << (c.run.args.empty() ? "" : c.run.args[0]);
        EXPECT_EQ(r.err, c.err) << (c.run.args.empty() ? "" : c.run.args[0]);
    }
}

// The program path is resolved before the action is looked at.
TEST(Program, InstallerActionNotInTheList) {
    // Asked in the test process as well, because a failure to find the program path is expected to
    // be the same in the child and then replaces the message about the action.
    auto exe = sorvendale::exe_path();
    const std::string expected =
        exe ? "error: unknown installer action \"PATH-ADD\"\n" : "error: " + exe.error() + "\n";
    auto r = run({"sorvendale", {"_installer", "PATH-ADD"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, expected);
}

TEST(Program, WindowedBuildPreludeReachesAppMode) {
    // A file where the configuration directory belongs: app mode gets as far as writing
    // panel.key, which fails, before it binds any port.
    TempDir dir;
    write_file(dir / "cfg", "");
    ProcessOptions opts;
    opts.env["SORVENDALE_CONFIG"] = (dir / "cfg" / "config.json").string();
    // Without these two variables the child finds no display, whatever session the tests are
    // started from.
    opts.env["DISPLAY"] = std::nullopt;
    opts.env["WAYLAND_DISPLAY"] = std::nullopt;
    const std::string expected = "error: " + (dir / "cfg").string() + ": ";
    // The first four lists reach app mode through the prelude and the last two by name; the stray
    // `extra` is not an error.
    for (const auto &args : std::vector<std::vector<std::string>>{{},
                                                                  {"--background"},
                                                                  {"-psn_0_4711"},
                                                                  {"-psn_0_4711", "--background"},
                                                                  {"app"},
                                                                  {"app", "extra"}}) {
        auto r = run({"SorvendaleBridge", args}, opts);
        EXPECT_EQ(r.exit_code, 1) << args.size();
        // rfind with position 0 can match only at the start, so this checks the prefix and leaves
        // the system's own error text open.
        EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The configuration directory is still unusable here, so getting the flag message shows that
    // flags are parsed before any file is written. The message names the flag with one dash
    // although two were typed.
    for (const char *program : {"SorvendaleBridge", "sorvendale"}) {
        auto r = run({program, {"app", "--bogus"}}, opts);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "error: flag provided but not defined: -bogus\n");
        r = run({program, {"app", "--background=maybe"}}, opts);
        EXPECT_EQ(r.err, "error: invalid boolean value \"maybe\" for -background\n");
    }
}

TEST(Program, ConnectShowsTheServerAddressWithoutTrailingSlashes) {
    // An empty variable counts as unset and gives the default server. All trailing slashes go,
    // since the texts append `/mcp` and `/app/approvals` to the address.
    const struct {
        std::optional<std::string> server;
        std::string address;
    } cases[] = {
        {"http://127.0.0.1:9///", "http://127.0.0.1:9"},
        {std::nullopt, k_server},
        {"", k_server},
    };
    for (const auto &c : cases) {
        TempDir dir;
        ProcessOptions opts;
        opts.env["SORVENDALE_SERVER"] = c.server;
        // Nothing exists at this path: `connect` has to work before the computer is paired.
        opts.env["SORVENDALE_CONFIG"] = (dir / "missing" / "config.json").string();
        auto r = run({"sorvendale", {"connect", "ignored"}}, opts);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(
            r.out,
            "Every AI app connects to the same address:\n"
            "\n"
            "  " +
                c.address +
                "/mcp\n"
                "\n"
                "Add it in the app as a custom connector (a remote MCP server); the app asks you to sign in\n"
                "to Sorvendale once. There is nothing to set up on this computer besides pairing it.\n"
                "\n"
                "The Sorvendale server keeps the texts the app sends, queues them while this computer or "
                "your\n"
                "phone is offline (for up to 24 hours) and sends them to this Bridge, which delivers them.\n"
                "Approvals: " +
                c.address + "/app/approvals\n");
    }
}

TEST(Program, UnpairRemovesTheConfigurationAndSucceedsTwice) {
    TempDir dir;
    const auto config = dir / "sorvendale" / "config.json";
    fs::create_directories(config.parent_path());
    write_file(config, "{}");
    write_file(dir / "sorvendale" / "panel.key", "k");
    ProcessOptions opts;
    // Without SORVENDALE_CONFIG the path is built from APPDATA, which leads to the
    // `sorvendale/config.json` created above.
    opts.env["SORVENDALE_CONFIG"] = std::nullopt;
    opts.env["APPDATA"] = dir.path().string();
    const std::string text =
        "Removed local pairing. Also remove the device in the dashboard to revoke it on the server.\n";
    // The second round finds no configuration file and must still report the same success.
    for (int round = 0; round < 2; ++round) {
        auto r = run({"sorvendale", {"unpair", "extra"}}, opts);
        EXPECT_EQ(r.exit_code, 0) << round;
        EXPECT_EQ(r.out, text);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::exists(config));
    }
    // Unpairing removes the configuration file alone; its neighbour panel.key and the directory
    // stay.
    EXPECT_TRUE(fs::exists(dir / "sorvendale" / "panel.key"));
}

TEST(Program, UnpairFailures) {
    TempDir dir;
    // A directory stands where the file belongs, so it cannot be unlinked as a file. Linux answers
    // that with EISDIR, which is error 21 in the expected text.
    fs::create_directories(dir / "config.json");
    // The second case leaves no variable to build the path from, and the error then names HOME.
    const struct {
        std::map<std::string, std::optional<std::string>> env;
        std::string err;
    } cases[] = {
        {{{"SORVENDALE_CONFIG", (dir / "config.json").string()}}, "error: Is a directory (os error 21)\n"},
        {{{"SORVENDALE_CONFIG", std::nullopt},
          {"APPDATA", std::nullopt},
          {"XDG_CONFIG_HOME", std::nullopt},
          {"HOME", std::nullopt}},
         "error: $HOME is not set\n"},
    };
    for (const auto &c : cases) {
        ProcessOptions opts;
        opts.env = c.env;
        auto r = run({"sorvendale", {"unpair"}}, opts);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
