// `sorvendale run` refusing to start; the runs themselves are in command_run_fixedport_test.cpp.

#include <gtest/gtest.h>

#include "support/command_sandbox.hpp"

using namespace sorvendale::testing;

namespace {

TEST(CommandRun, RefusesBeforeTheBridgeStarts) {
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

}  // namespace
