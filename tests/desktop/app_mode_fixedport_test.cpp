// The real programs in app mode without a display: the control page on 127.0.0.1:47301, one
// copy at a time, Ctrl-C and the log.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/desktop_app.hpp"
#include "support/live_process.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

// The expected URLs and log lines below spell this number out, so they have to change together
// with it.
constexpr std::uint16_t k_port = 47301;

// Gives each test its own directory, dev server and fake opener, and starts the real programs
// against them. The page port is the same for all, so tests of this fixture cannot run side by
// side.
class AppMode : public ::testing::Test {
protected:
    // A nullopt marks a variable the program must not have. Without DISPLAY and WAYLAND_DISPLAY
    // there is no tray, which the tests rely on when they expect the "no tray icon" line.
    std::map<std::string, std::optional<std::string>> env() const {
        std::map<std::string, std::optional<std::string>> env = {
            {"SORVENDALE_CONFIG", sandbox_.config_file()},
            {"SORVENDALE_SERVER", server_.url()},
            {"XDG_CONFIG_HOME", (sandbox_.dir() / "xdg").string()},
            {"PATH", opener_.path_value()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
        };
        // Proxy settings inherited from the caller's shell could divert requests meant for the
        // local dev server, so both spellings are taken out.
        for (const char *name :
             {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"})
            env[name] = std::nullopt;
        return env;
    }
    // The program keeps running after the return, and the test steers it through the handle; run()
    // below is for programs that end by themselves.
    std::unique_ptr<LiveProcess> start(const std::string &program, std::vector<std::string> args = {}) const {
        args.insert(args.begin(), program_path(program));
        return std::make_unique<LiveProcess>(args, env());
    }
    ProcessResult run(const std::string &program, std::vector<std::string> args = {}) const {
        args.insert(args.begin(), program_path(program));
        ProcessOptions opts;
        opts.env = env();
        // Bounds the wait for a copy that should end at once but stays up.
        opts.timeout = 15s;
        return run_process_sync(args, opts);
    }
    std::filesystem::path log_file() const { return sandbox_.dir() / "cfg" / "bridge.log"; }
    // Gives an empty string while there is no log, and also when a directory stands in its place,
    // so it can be used in failure messages at any time.
    std::string log() const {
        return std::filesystem::is_regular_file(log_file()) ? read_file(log_file()) : "";
    }
    std::string key() const { return read_file(sandbox_.dir() / "cfg" / "panel.key"); }
    std::string page_url() const { return "http://127.0.0.1:47301/?k=" + key(); }
    // The status document, once the page answers.
    std::optional<nlohmann::json> status() const {
        std::optional<RawAnswer> answer;
        const bool served = wait_until([&] {
            // The key is read afresh on each attempt, because the app may not have written its
            // file yet when the first attempt is made.
            answer = http_exchange(k_port, http_request_text("GET", "/status.json?k=" + key()));
            return answer && answer->status == 200;
        });
        if (!served) return std::nullopt;
        return nlohmann::json::parse(answer->body);
    }
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    static std::size_t count(const std::string &text, const std::string &needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }

    // Members outlive the programs, which are locals of the test bodies. After them go the opener
    // and the server, and the directory they used goes last.
    AppSandbox sandbox_;
    DevServer server_;
    FakeOpener opener_;
};

TEST_F(AppMode, ServesThePageOpensItAndEndsOnCtrlC) {
    auto app = start("SorvendaleBridge");
    const auto doc = status();
    ASSERT_TRUE(doc) << log();
    EXPECT_EQ((*doc)["code"], 0);
    EXPECT_EQ((*doc)["state"], "Not paired yet");
    ASSERT_TRUE(opener_.wait_opened(1));
    EXPECT_EQ(opener_.opened(), std::vector<std::string>{page_url()});
    const std::string text = log();
    // The leading blank ties the text to the start of the message, right behind the time stamp.
    EXPECT_NE(text.find(" Sorvendale Bridge 0.4.2 app started; control page on 127.0.0.1:47301\n"),
              std::string::npos);
    EXPECT_NE(text.find(" app: no tray icon\n"), std::string::npos);
    // The blank before the line feed belongs to the format: the label is followed by a space and,
    // in this state, by no detail.
    EXPECT_NE(text.find(" app: Not paired yet \n"), std::string::npos);

    app->signal(SIGINT);
    EXPECT_EQ(app->wait_exit(5s), 0);
    EXPECT_EQ(app->err(), "") << "the windowed build logs to bridge.log only";
    // The process has already exited here, so any answer would come from something else that still
    // holds the port.
    EXPECT_FALSE(http_exchange(k_port, http_request_text("GET", "/status.json?k=" + key())))
        << "the port is released";
}

TEST_F(AppMode, ASecondStartOpensTheFirstOnesPageAndEnds) {
    auto first = start("SorvendaleBridge");
    ASSERT_TRUE(status());
    ASSERT_TRUE(opener_.wait_opened(1));
    for (const char *program : {"SorvendaleBridge", "sorvendale"}) {
        SCOPED_TRACE(program);
        const ProcessResult second = run(program, {"app", "--background"});
        EXPECT_EQ(second.exit_code, 0);
        EXPECT_EQ(second.err, "");
        EXPECT_EQ(second.out, "");
    }
    // One opening by the first copy plus one by each of the two later programs makes 3. The later
    // ones open the page although they were given --background.
    ASSERT_TRUE(opener_.wait_opened(3));
    EXPECT_EQ(opener_.opened(), std::vector<std::string>(3, page_url())) << "the same key";
    EXPECT_EQ(count(log(), "app started"), 1u) << "the second copies log nothing";
    first->signal(SIGINT);
    EXPECT_EQ(first->wait_exit(5s), 0);
}

TEST_F(AppMode, BackgroundLeavesThePageClosed) {
    auto app = start("SorvendaleBridge", {"--background"});
    ASSERT_TRUE(status());
    // Nothing announces that a page was not opened, so the app gets 300 ms after its page first
    // answers in which a wrong opening would show.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(opener_.opened().empty());
    app->signal(SIGINT);
    EXPECT_EQ(app->wait_exit(5s), 0);
}

TEST_F(AppMode, PortHeldByASilentProgramIsAnError) {
    // The holder takes the port but never answers, so the app cannot treat it as another copy and
    // point the browser there.
    const SilentPortHolder silent(k_port);
    const ProcessResult r = run("SorvendaleBridge");
    EXPECT_EQ(r.exit_code, 1);
    // 98 is the number of EADDRINUSE on Linux; other systems number it differently.
    EXPECT_EQ(r.err, "error: control page on port 47301: Address already in use (os error 98)\n");
    EXPECT_EQ(log().find("app started"), std::string::npos);
    EXPECT_TRUE(opener_.opened().empty());
}

TEST_F(AppMode, WithoutALogFileTheLinesGoToStandardError) {
    std::filesystem::create_directories(log_file());  // a directory in the file's place
    auto app = start("SorvendaleBridge", {"--background"});
    ASSERT_TRUE(status());
    EXPECT_TRUE(app->wait_for_err("Sorvendale Bridge 0.4.2 app started; control page on 127.0.0.1:47301\n"));
    EXPECT_TRUE(app->wait_for_err("app: no tray icon\n"));
    app->signal(SIGINT);
    EXPECT_EQ(app->wait_exit(5s), 0);
}

TEST_F(AppMode, TheConsoleBuildTypedInAShellLogsToBoth) {
    auto app = start("sorvendale", {"app", "--background"});
    ASSERT_TRUE(status());
    EXPECT_TRUE(app->wait_for_err("app started; control page on 127.0.0.1:47301\n"));
    EXPECT_NE(log().find("app started"), std::string::npos);
    app->signal(SIGINT);
    EXPECT_EQ(app->wait_exit(5s), 0);
}

TEST_F(AppMode, APairedAppConnects) {
    sandbox_.pair_with(server_);
    auto app = start("SorvendaleBridge", {"--background"});
    ASSERT_TRUE(status());
    EXPECT_TRUE(wait_until([&] { return (*status())["code"] == 3; }, 10s)) << log();
    app->signal(SIGINT);
    EXPECT_EQ(app->wait_exit(5s), 0);
    // The process exit alone is not enough: the server must also have seen the session end.
    EXPECT_TRUE(server_.wait_for_output("ended"));
}

TEST_F(AppMode, StopRequestsEndItInOrder) {
    sandbox_.pair_with(server_);
    // The signals of the last two rows are 10 ms apart, so the later ones can arrive while the
    // first stop is still under way. They must neither cut it short nor change the exit code.
    const struct {
        const char *label;
        std::vector<int> signals;  // sent a few milliseconds apart
    } cases[] = {
        {"SIGTERM", {SIGTERM}},
        {"SIGHUP", {SIGHUP}},
        {"Ctrl-C, then more while stopping", {SIGINT, SIGINT, SIGINT, SIGINT}},
        {"SIGTERM, then more while stopping", {SIGTERM, SIGINT, SIGHUP, SIGTERM}},
    };
    // Each round starts the app anew with the same pairing and on the same port, so the port check
    // that closes a round also covers what the next one needs.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        auto app = start("SorvendaleBridge", {"--background"});
        ASSERT_TRUE(status());
        // Code 3 means connected. Waiting for it gives the stop a live session to close, not just
        // an idle page.
        ASSERT_TRUE(wait_until(
            [&] {
                const auto doc = status();
                return doc && (*doc)["code"] == 3;
            },
            10s))
            << log();
        for (int sig : c.signals) {
            app->signal(sig);
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(app->wait_exit(10s), 0) << log();
        EXPECT_FALSE(http_exchange(k_port, http_request_text("GET", "/status.json?k=" + key())))
            << "the port is released";
    }
}

}  // namespace
