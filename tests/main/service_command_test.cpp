/*
 * Runs `sorvendale service` with a script in place of systemctl, then checks the unit file under a
 * temporary HOME and the calls that the script logged. Runs on one ServiceRun share its directory,
 * so an uninstall can follow an install and the log grows from run to run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sorvendale::testing;

// `sorvendale service ...` with a fake systemctl on PATH that logs its arguments and answers
// with `exit_code`.
struct ServiceRun {
    TempDir dir;

    // `args` are the words after `service`. The script is written anew each time, so `exit_code`
    // holds for this run alone. An empty `config` selects a path inside `dir`; any other value is
    // passed on as it stands, even a relative one.
    ProcessResult run(std::vector<std::string> args, int exit_code = 0, std::string config = std::string()) {
        fs::create_directories(dir / "bin");
        write_script(dir / "bin" / "systemctl",
                     "echo \"$@\" >> '" + (dir / "systemctl.log").string() + "'\n" +
                         (exit_code ? "echo 'Failed to connect to bus' >&2\n" : "") + "exit " +
                         std::to_string(exit_code) + "\n");
        ProcessOptions opts;
        // The fake directory comes first, so its systemctl is found before the system's.
        opts.env["PATH"] = (dir / "bin").string() + ":/usr/bin:/bin";
        opts.env["HOME"] = (dir / "home").string();
        opts.env["SORVENDALE_CONFIG"] = config.empty() ? (dir / "cfg" / "config.json").string() : config;
        // Relative configuration paths therefore resolve below `dir`.
        opts.cwd = dir.path();
        args.insert(args.begin(), {program_path("sorvendale"), "service"});
        return run_process_sync(args, opts);
    }
    std::string log() const { return read_file(dir / "systemctl.log"); }
    fs::path unit() const { return dir / "home" / ".config" / "systemd" / "user" / "sorvendale.service"; }
};

TEST(ServiceProgram, InstallAndUninstallASystemdUserUnit) {
    ServiceRun s;
    ProcessResult r = s.run({"install"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Installed and started: the systemd user service sorvendale.service\n");
    EXPECT_EQ(r.err, "");
    // systemd has to reload its units before it can enable one that was just written.
    EXPECT_EQ(s.log(), "--user daemon-reload\n--user enable --now sorvendale.service\n");
    const std::string exe = fs::canonical(program_path("sorvendale")).string();
    // The newlines pin the whole line, and the quotes keep a program path with blanks in one
    // piece.
    EXPECT_NE(read_file(s.unit()).find("\nExecStart=\"" + exe + "\" run\n"), std::string::npos)
        << read_file(s.unit());

    r = s.run({"uninstall"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.log(),
              "--user daemon-reload\n--user enable --now sorvendale.service\n"
              "--user disable --now sorvendale.service\n");
    EXPECT_FALSE(fs::exists(s.unit()));
}

// The service runs in another working directory: the unit names the configuration absolutely.
TEST(ServiceProgram, UnitNamesTheConfigurationByItsAbsolutePath) {
    for (const std::string config : {"cfg/config.json", "./cfg/config.json"}) {
        ServiceRun s;
        ProcessResult r = s.run({"install"}, 0, config);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Joining paths does not normalise them: the second case expects `/./cfg/config.json`
        // after the directory, so the program must not tidy the path either.
        const std::string expected = (s.dir.path() / config).string();
        EXPECT_NE(read_file(s.unit()).find("\nEnvironment=\"SORVENDALE_CONFIG=" + expected + "\"\n"),
                  std::string::npos)
            << read_file(s.unit());
    }
}

TEST(ServiceProgram, SystemctlFailureNamesTheUnit) {
    ServiceRun s;
    ProcessResult r = s.run({"install"}, 1);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: the systemd user service sorvendale.service: systemctl: exit status 1: Failed to "
              "connect to bus\n");
    // The failed reload ends the installation; enable is not tried.
    EXPECT_EQ(s.log(), "--user daemon-reload\n");
}

TEST(ServiceProgram, UsageAndUnknownAction) {
    // The number of words is checked first, so `install now` gets the usage and not an unknown
    // action.
    const struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{}, "error: usage: sorvendale service install|uninstall\n"},
        {{"install", "now"}, "error: usage: sorvendale service install|uninstall\n"},
        {{"Install"}, "error: unknown service action \"Install\"\n"},
        {{""}, "error: unknown service action \"\"\n"},
        {{"stop\n"}, "error: unknown service action \"stop\\n\"\n"},
    };
    for (const auto &c : cases) {
        ServiceRun s;
        ProcessResult r = s.run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        // No log means that systemctl was not called for a rejected command line.
        EXPECT_FALSE(fs::exists(s.dir / "systemctl.log"));
    }
}

}  // namespace
