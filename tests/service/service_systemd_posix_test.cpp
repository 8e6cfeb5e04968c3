/*
 * Runs the install and uninstall actions against a sandbox whose runner records command lines
 * instead of starting systemctl. Each test sets up the host or the runner's answer, runs one
 * action to its end, and then compares the printed text or error, the recorded calls and the unit
 * file. Call lists are compared whole, so both the order and the absence of further calls count.
 * The last test leaves the sandbox and has systemd's own checker read the generated unit, where
 * that tool is installed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "service/service.hpp"
#include "support/service_fakes.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

namespace fs = std::filesystem;
using testing::RecordingRunner;
using testing::ServiceSandbox;
using Call = RecordingRunner::Call;

// A call is the program name followed by its arguments, so a changed or missing flag such as
// --user makes the comparison fail.
const Call k_reload{"systemctl", "--user", "daemon-reload"};
const Call k_enable{"systemctl", "--user", "enable", "--now", "sorvendale.service"};
const Call k_disable{"systemctl", "--user", "disable", "--now", "sorvendale.service"};

// Takes the box by reference because the action works through its host, and the tests inspect the
// same box's calls and files afterwards.
Result<std::string> run_action(ServiceSandbox &box, std::vector<std::string> args) {
    return testing::run_service(service_command(box.host, std::move(args)));
}

TEST(SystemdService, InstallWritesTheUnitThenReloadsAndEnables) {
    ServiceSandbox box;
    Result<std::string> printed = run_action(box, {"install"});
    ASSERT_TRUE(printed) << printed.error();
    EXPECT_EQ(*printed, "Installed and started: the systemd user service sorvendale.service\n");
    // The reload has to come first: systemd must read the new unit file before it can enable and
    // start it.
    EXPECT_EQ(box.runner->calls, (std::vector<Call>{k_reload, k_enable}));
    // Both paths stand inside quotation marks, which keep a path with spaces one word. For
    // Environment the marks enclose the whole assignment, name included.
    EXPECT_EQ(testing::read_file(box.unit_file()),
              "[Unit]\n"
              "Description=Sorvendale Bridge\n"
              "\n"
              "[Service]\n"
              "Type=exec\n"
              "ExecStart=\"" +
                  (box.dir / "bin" / "sorvendale").string() +
                  "\" run\n"
                  "Environment=\"SORVENDALE_CONFIG=" +
                  (box.dir / "home" / "cfg" / "config.json").string() +
                  "\"\n"
                  "Restart=on-abnormal\n"
                  "RestartSec=5\n"
                  "\n"
                  "[Install]\n"
                  "WantedBy=default.target\n");
}

// A failed reload ends the install before enable is tried, so only one call is recorded. When
// enable fails, both are.
TEST(SystemdService, SystemctlFailuresNameTheUnit) {
    const char *bus_error = "systemctl: exit status 1: Failed to connect to bus: No medium found";
    struct {
        Call failing;
        std::vector<Call> calls;
    } cases[] = {
        {k_reload, {k_reload}},
        {k_enable, {k_reload, k_enable}},
    };
    for (const auto &c : cases) {
        ServiceSandbox box;
        // The answer refers to the current case by reference and is used only within this pass of
        // the loop.
        box.runner->answer = [&](const Call &call) -> Result<std::string> {
            if (call == c.failing) return fail(bus_error);
            return std::string("ok\n");
        };
        Result<std::string> printed = run_action(box, {"install"});
        ASSERT_FALSE(printed);
        EXPECT_EQ(printed.error(), std::string("the systemd user service sorvendale.service: ") + bus_error);
        EXPECT_EQ(box.runner->calls, c.calls);
    }
}

TEST(SystemdService, InstallStopsAtTheFirstMissingPiece) {
    struct {
        const char *label;
        // Replaces one function of a working host, so the expected error can come only from that
        // step.
        std::function<void(ServiceHost &)> breaks;
        const char *error;
    } cases[] = {
        {"exe", [](ServiceHost &h) { h.exe_path = []() -> Result<std::string> { return fail("no exe"); }; },
         "no exe"},
        {"profile",
         [](ServiceHost &h) {
             h.profile_dir = []() -> Result<std::string> { return fail("USERPROFILE is not set"); };
         },
         "USERPROFILE is not set"},
        {"config",
         [](ServiceHost &h) {
             h.config_file = []() -> Result<std::string> { return fail("%AppData% is not set"); };
         },
         "%AppData% is not set"},
        {"write",
         [](ServiceHost &h) {
             h.write_file = [](const std::string &, const std::string &) -> Status {
                 return fail("disk full");
             };
         },
         "disk full"},
    };
    // The error of the broken step is passed on as it is, without the unit's name in front. In
    // each case systemctl is not called and no unit file is left behind.
    for (const auto &c : cases) {
        ServiceSandbox box;
        c.breaks(box.host);
        Result<std::string> printed = run_action(box, {"install"});
        ASSERT_FALSE(printed) << c.label;
        EXPECT_EQ(printed.error(), c.error) << c.label;
        EXPECT_TRUE(box.runner->calls.empty()) << c.label;
        EXPECT_FALSE(fs::exists(box.unit_file())) << c.label;
    }
}

TEST(SystemdService, ProgramPathsSystemdRefusesAreAnError) {
    // One name for each refused kind: a backslash, a quotation mark, an apostrophe, and a tab for
    // the control characters.
    for (const char *name : {"a\\b", "a\"b", "it's", "a\tb"}) {
        ServiceSandbox box;
        std::string program = (box.dir / name / "sorvendale").string();
        box.host.exe_path = [&]() -> Result<std::string> { return program; };
        Result<std::string> printed = run_action(box, {"install"});
        ASSERT_FALSE(printed) << name;
        EXPECT_EQ(printed.error(),
                  "the systemd user service sorvendale.service: systemd cannot start a program whose "
                  "path holds a quotation mark, an apostrophe, a backslash or a control character: " +
                      quote(program));
        // The refusal comes before the unit is written, so there is nothing to undo.
        EXPECT_TRUE(box.runner->calls.empty());
        EXPECT_FALSE(fs::exists(box.unit_file()));
    }
}

TEST(SystemdService, UninstallDisablesWhateverItAnswersAndRemovesTheUnit) {
    // A unit that is already stopped or disabled must not block its removal, so a failing disable
    // still gives success and the file is deleted.
    for (bool disable_fails : {false, true}) {
        ServiceSandbox box;
        ASSERT_TRUE(run_action(box, {"install"}));
        // Forgets the two calls of the install, so that the list below holds only what uninstall
        // does. It also shows that no reload follows the removal.
        box.runner->calls.clear();
        if (disable_fails)
            box.runner->answer = [](const Call &) -> Result<std::string> {
                return fail("systemctl: exit status 5");
            };
        Result<std::string> printed = run_action(box, {"uninstall"});
        ASSERT_TRUE(printed) << printed.error();
        EXPECT_EQ(*printed, "");
        EXPECT_EQ(box.runner->calls, (std::vector<Call>{k_disable}));
        EXPECT_FALSE(fs::exists(box.unit_file()));
    }
}

TEST(SystemdService, UninstallWithoutUnitGivesTheRemovalError) {
    ServiceSandbox box;
    Result<std::string> printed = run_action(box, {"uninstall"});
    ASSERT_FALSE(printed);
    // Here the removal decides the outcome. The disable call is still made first, and the missing
    // file then gives error 2 with the full path.
    EXPECT_EQ(printed.error(), "remove " + box.unit_file() + ": No such file or directory (os error 2)");
    EXPECT_EQ(box.runner->calls, (std::vector<Call>{k_disable}));
}

TEST(ServiceCommand, RunServiceCommandHandsOverProgramAndArguments) {
    RecordingRunner runner;
    runner.answer = [](const Call &) -> Result<std::string> { return std::string("out\n"); };
    // The program name becomes the first element of the recorded call and the arguments follow in
    // order, with the space in the last one left alone.
    Result<std::string> r = testing::run_service(
        run_service_command(runner, "schtasks", {"/Delete", "/F", "/TN", "Sorvendale Bridge"}));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "out\n");
    EXPECT_EQ(runner.calls, (std::vector<Call>{{"schtasks", "/Delete", "/F", "/TN", "Sorvendale Bridge"}}));
}

// systemd itself parses the unit: the program it finds must be the one that was installed.
TEST(SystemdService, UnitPassesSystemdAnalyzeVerify) {
    const char *analyze = "/usr/bin/systemd-analyze";
    if (!fs::exists(analyze)) GTEST_SKIP() << "systemd-analyze is not installed";
    // Besides a plain name these hold a space, a letter outside ASCII, and $ and %, which systemd
    // would expand in a unit unless they are escaped.
    for (const char *dir_name : {"bin", "my apps", "a$HOME%n ü"}) {
        testing::TempDir dir;
        fs::create_directories(dir / dir_name);
        std::string program = (dir / dir_name / "sorvendale").string();
        // The checker complains about a program that does not exist or cannot be executed, so an
        // actual script is put in place.
        testing::write_script(program, "exit 0\n");
        fs::path unit = dir / "sorvendale.service";
        // The configuration path may hold the backslash, quotation mark and apostrophe that are
        // refused in a program path, because it stands in the Environment line.
        testing::write_file(unit, systemd_unit_text(program, (dir / "c\\f\"g'%n" / "config.json").string()));
        testing::ProcessResult r = testing::run_process_sync({analyze, "verify", "--man=no", unit.string()});
        EXPECT_EQ(r.exit_code, 0) << dir_name << "\n" << r.out << r.err;
        // The checker can print warnings and still exit with 0, so its error output has to be
        // empty as well.
        EXPECT_EQ(r.err, "") << dir_name;
    }
}

}  // namespace
}  // namespace sorvendale
