// `sorvendale pair` against the devserver.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "support/bridge_sandbox.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

using nlohmann::json;
using testing::BridgeSandbox;

// Has the box's own server issue a new code. A code can be used only once, so each pairing needs a
// fresh one.
std::string fresh_code(BridgeSandbox &box) { return box.server().admin_post("/admin/codes").json()["code"]; }

Config written_config(const BridgeSandbox &box) {
    auto config = config_from_json(testing::read_file(box.config_file()));
    // A missing or invalid file fails the test here with the parser's message, so later
    // comparisons never see a half-filled Config.
    if (!config) throw std::runtime_error(config.error());
    return *config;
}

std::string success_text(const std::string &name, const std::string &device, const std::string &driver,
                         const std::string &path) {
    // The name goes through quote(), so one that contains quotes, such as Desk "1", is expected in
    // escaped form.
    return "Paired as " + quote(name) + " (" + device + ") using the " + driver +
           " driver.\nConfig: " + path +
           "\nNext: run `sorvendale run`, or `sorvendale service install` to keep it running.\n";
}

TEST(CommandPair, PairsWithTheDefaults) {
    BridgeSandbox box;
    const std::string code = fresh_code(box);
    const auto r = box.sorvendale({"pair", code});
    // An assertion, not an expectation, since reading the configuration below would throw if
    // pairing had failed.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Config config = written_config(box);
    // The device id is not known in advance, so it is taken from the written file and must match
    // the one printed.
    EXPECT_EQ(r.out, success_text("test-pc", config.device_id, "kdeconnect", box.config_file().string()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(config.server, box.server().url());
    EXPECT_EQ(config.name, "test-pc");
    EXPECT_EQ(config.driver, "kdeconnect");
    EXPECT_TRUE(config.driver_options.empty());
    // The server must have stored the same name under the id that was written to the file.
    EXPECT_EQ(box.server().device(config.device_id)["name"], "test-pc");

    const json pairing = box.server().admin_get("/admin/pairings").json()["pairings"][0];
    // The version is part of this string, so raising the program's version means changing it here
    // as well.
    EXPECT_EQ(pairing["user_agent"], "sorvendale-bridge/0.4.2");
    EXPECT_EQ(pairing["content_type"], "application/json");
    // The record keeps the request body as a string, which is why it is parsed a second time.
    EXPECT_EQ(json::parse(pairing["body"].get<std::string>())["platform"], "linux");
}

TEST(CommandPair, TakesTheCodeAndTheFlagsInEitherOrder) {
    // Flags are read before the code and again after it, up to the next positional argument, so
    // "ignored" hides the --driver that follows. When the code comes after flags, nothing behind
    // it is read: the first row keeps kdeconnect. One dash works like two, and "--" ends the
    // flags. The service is stored only for macos-messages, with sms as its default, while a given
    // device is stored for either driver. An explicit "--name=" gives an empty name, not the
    // default.
    const struct {
        std::vector<std::string> args;  // "CODE" and "URL" are filled in
        std::string name, driver;
        std::map<std::string, std::string> options;
    } cases[] = {
        // The flags end at the first positional argument, the code.
        {{"pair", "--server", "URL", "CODE", "--driver", "dry-run"}, "test-pc", "kdeconnect", {}},
        {{"pair", "CODE", "--name", "Desk \"1\"", "ignored", "--driver", "x"},
         "Desk \"1\"",
         "kdeconnect",
         {}},
        {{"pair", "-driver=macos-messages", "--", "CODE"}, "test-pc", "macos-messages", {{"service", "sms"}}},
        {{"pair", "CODE", "--driver", "macos-messages", "--messages-service", "imessage",
          "--kdeconnect-device", "ph1"},
         "test-pc",
         "macos-messages",
         {{"device", "ph1"}, {"service", "imessage"}}},
        {{"pair", "CODE", "--kdeconnect-device=ph1", "--messages-service", "imessage", "--name="},
         "",
         "kdeconnect",
         {{"device", "ph1"}}},
    };
    for (const auto &c : cases) {
        BridgeSandbox box;
        const std::string code = fresh_code(box);
        std::vector<std::string> args = c.args;
        for (auto &a : args) {
            if (a == "CODE") a = code;
            // The added slashes must be gone from the stored address, which is compared with the
            // plain one below.
            if (a == "URL") a = box.server().url() + "//";
        }
        const auto r = box.sorvendale(args);
        ASSERT_EQ(r.exit_code, 0) << args[1] << ": " << r.err;
        const Config config = written_config(box);
        EXPECT_EQ(r.out, success_text(c.name, config.device_id, c.driver, box.config_file().string()));
        EXPECT_EQ(config.server, box.server().url());
        EXPECT_EQ(config.name, c.name);
        EXPECT_EQ(config.driver, c.driver);
        EXPECT_EQ(config.driver_options, c.options) << args[1];
    }
}

TEST(CommandPair, ServerFlagWinsOverTheEnvironment) {
    BridgeSandbox box;
    const std::string code = fresh_code(box);
    // Built by hand because the test needs its own environment for the program, not just other
    // arguments.
    std::vector<std::string> argv = {testing::program_path("sorvendale"),
                                     "pair",
                                     code,
                                     "--server",
                                     box.server().url(),
                                     "--driver",
                                     "dry-run"};
    testing::ProcessOptions opts;
    opts.env = box.env();
    // The environment names another server, so the pairing can succeed only if the flag takes
    // precedence.
    opts.env["SORVENDALE_SERVER"] = "http://127.0.0.1:9";
    const auto r = testing::run_process_sync(argv, opts);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(written_config(box).server, box.server().url());
}

TEST(CommandPair, FailuresWriteNothing) {
    const struct {
        std::vector<std::string> args;  // "CODE" is filled in with a fresh code
        std::string err;                // exact, or a prefix when it ends in "..."
        // Tells errors found before any request from a refusal by the server, which logs the
        // attempt even when it turns the code down.
        bool reaches_server;
    } cases[] = {
        {{"pair"}, "error: missing pairing code: sorvendale pair K7Q2-M9XD\n", false},
        {{"pair", "--driver", "dry-run"}, "error: missing pairing code: sorvendale pair K7Q2-M9XD\n", false},
        {{"pair", "", "--driver", "dry-run"},
         "error: missing pairing code: sorvendale pair K7Q2-M9XD\n",
         false},
        {{"pair", "CODE", "--name"}, "error: flag needs an argument: -name\n", false},
        {{"pair", "CODE", "--background"}, "error: flag provided but not defined: -background\n", false},
        {{"pair", "CODE", "--driver", "Dry-Run"},
         "error: unknown driver \"Dry-Run\" (choose one of: dry-run, kdeconnect, macos-messages)\n",
         false},
        {{"pair", "NOPE-NOPE", "--driver", "dry-run"}, "error: pairing failed: invalid pairing code\n", true},
        {{"pair", "CODE", "--server=", "--driver", "dry-run"}, "error: ...", false},
    };
    for (const auto &c : cases) {
        BridgeSandbox box;
        // Created even where the arguments do not use it. In the rows with "CODE" the code is
        // valid, so the failure must come from the flags.
        const std::string code = fresh_code(box);
        std::vector<std::string> args = c.args;
        for (auto &a : args)
            if (a == "CODE") a = code;
        const auto r = box.sorvendale(args);
        EXPECT_EQ(r.exit_code, 1) << c.err;
        EXPECT_EQ(r.out, "");
        // A trailing "..." is cut off and the rest must start the output: "error: ..." only
        // requires "error: ". rfind with position 0 can match nowhere but at the start.
        if (c.err.size() > 3 && c.err.substr(c.err.size() - 3) == "...") {
            EXPECT_EQ(r.err.rfind(c.err.substr(0, c.err.size() - 3), 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        // The sandbox starts without a configuration, so a file here would have been written by
        // the failed command.
        EXPECT_FALSE(std::filesystem::exists(box.config_file())) << c.err;
        const auto pairings = box.server().admin_get("/admin/pairings").json()["pairings"];
        // A mistyped flag or driver must be caught before the request, so that it does not use up
        // the code.
        EXPECT_EQ(pairings.size(), c.reaches_server ? 1u : 0u) << c.err;
    }
}

TEST(CommandPair, ACodeWorksOnceAndAFailureKeepsTheEarlierPairing) {
    BridgeSandbox box;
    const std::string code = fresh_code(box);
    ASSERT_EQ(box.sorvendale({"pair", code, "--driver", "dry-run"}).exit_code, 0);
    // The complete text is kept, so the last line also catches a rewrite of the file that would
    // still parse to the same pairing.
    const std::string first = testing::read_file(box.config_file());
    const auto again = box.sorvendale({"pair", code, "--driver", "dry-run"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "error: pairing failed: pairing code already used\n");
    EXPECT_EQ(testing::read_file(box.config_file()), first);
}

}  // namespace
}  // namespace sorvendale
