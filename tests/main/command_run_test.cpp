// `sorvendale run` refusing to start; the runs themselves are in command_run_fixedport_test.cpp.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/command_sandbox.hpp"

using namespace sorvendale::testing;

namespace {

TEST(CommandRun, RefusesBeforeTheBridgeStarts) {
    // Arguments and the driver name are checked before the key: the sandbox's key is bad in every
    // paired case, yet only the last one complains of it. "--" ends the flags, so "--x" counts as
    // an argument; an unknown flag is named with one dash and without its value.
    const struct {
        std::string driver;  // empty: not paired
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"dry-run", {"run", "extra"}, "error: unexpected argument \"extra\" (usage: sorvendale run)\n"},
        {"dry-run", {"run", "--", "--x"}, "error: unexpected argument \"--x\" (usage: sorvendale run)\n"},
        {"dry-run", {"run", "--background"}, "error: flag provided but not defined: -background\n"},
        {"dry-run", {"run", "-server=x"}, "error: flag provided but not defined: -server\n"},
        {"", {"run"}, "error: this computer is not paired yet: run `sorvendale pair <code>` first\n"},
        {"Dry-Run",
         {"run"},
         "error: unknown driver \"Dry-Run\" (choose one of: dry-run, kdeconnect, macos-messages)\n"},
        // The sandbox's key is not a key.
        {"dry-run", {"run"}, "error: invalid private key PEM\n"},
    };
    for (const auto &c : cases) {
        CommandSandbox box;
        if (!c.driver.empty()) box.write_paired_config(c.driver);
        const auto r = box.run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err) << "nothing is logged before the run starts";
    }
}

// A FIFO (which would block a plain open) or a device in place of config.json is named at once.
TEST(CommandRun, DoctorAndRunNameWhatIsNoConfigurationFile) {
    const struct {
        const char *name;
        // The lambdas capture nothing, so they convert to this plain function pointer. They return
        // void, as ASSERT_EQ needs; a failed one leaves only the lambda, not the test.
        void (*plant)(const std::filesystem::path &file);
    } cases[] = {
        {"fifo", [](const std::filesystem::path &f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"link to /dev/zero",
         [](const std::filesystem::path &f) { std::filesystem::create_symlink("/dev/zero", f); }},
    };
    for (const auto &c : cases) {
        CommandSandbox box;
        c.plant(box.config_file());
        // Both commands must give the same reason: run fails with it, while doctor prints it as
        // part of its report on standard output and still exits with 0.
        const std::string reason = box.config_file().string() + ": not a regular file";
        const auto run = box.run({"run"});
        EXPECT_EQ(run.exit_code, 1) << c.name;
        EXPECT_EQ(run.err, "error: " + reason + "\n") << c.name;
        const auto doctor = box.run({"doctor"});
        EXPECT_EQ(doctor.exit_code, 0) << c.name;
        // Position 0 makes rfind a prefix test; the rest of doctor's report is not checked.
        EXPECT_EQ(doctor.out.rfind("Pairing:  not paired \u2014 " + reason + "\n", 0), 0u) << doctor.out;
    }
}

}  // namespace
