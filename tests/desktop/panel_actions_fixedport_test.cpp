// The control page's form actions that start bridge runs (which bind the health port 47300),
// against the devserver.

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.hpp"
#include "desktop/panel_csrf.hpp"
#include "platform/computer_name.hpp"
#include "support/desktop_app.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

// Sends real form posts to a panel server and reads the outcome from the shared state, the
// configuration file and the devserver. The tests put the state code where the action expects it
// before posting.
class PanelActions : public ::testing::Test {
protected:
    // Adds the CSRF field and the panel cookie, both from the sandbox's key, then returns the
    // redirect's address. Anything but a 303 throws, which fails the test; an error of the action
    // itself comes back inside the address.
    std::string post(const std::string &path, const std::string &fields = "") {
        std::string body = "csrf=" + csrf_token(AppSandbox::key);
        if (!fields.empty()) body += "&" + fields;
        const auto answer = http_exchange(
            panel_.port(), http_request_text("POST", path,
                                             {"Cookie: qlx_panel=" + std::string(AppSandbox::key),
                                              "Origin: http://127.0.0.1:47301",
                                              "Content-Type: application/x-www-form-urlencoded"},
                                             body));
        if (!answer || answer->status != 303) throw std::runtime_error("no redirect");
        return answer_header(*answer, "location").value_or("");
    }
    std::string code() { return server_.admin_post("/admin/codes").json()["code"]; }
    Config config() { return *config_from_json(read_file(sandbox_.config_file())); }
    void set_code(std::uint8_t c) { lock_app_state(*ctx_)->code = c; }

    // Built in this order and destroyed in reverse: the context needs the sandbox and the server's
    // address, and the panel needs the context.
    AppSandbox sandbox_;
    DevServer server_;
    AppContextPtr ctx_ = sandbox_.make_context(server_.url());
    PanelServer panel_{ctx_};
};

TEST_F(PanelActions, PairWritesTheConfigurationAndStartsTheRun) {
    set_code(0);
    const std::string pairing = code();
    // The code goes to pair_device as typed; pairing normalises it.
    EXPECT_EQ(post("/pair",
                   "code=+" + pairing + "+&name=++desk+one+&driver=kdeconnect&kdeconnect_device=+phone-1+"),
              "/?");
    const Config paired = config();
    EXPECT_EQ(paired.server, server_.url());
    // In a form body a plus sign is a space, so "++desk+one+" arrives with spaces around it. The
    // outer ones are trimmed and the inner one stays; the device is trimmed the same way.
    EXPECT_EQ(paired.name, "desk one");
    EXPECT_EQ(paired.driver, "kdeconnect");
    EXPECT_EQ(paired.driver_options.at("device"), "phone-1");
    {
        auto state = lock_app_state(*ctx_);
        EXPECT_EQ(state->code, 1) << "Starting until the supervisor's next tick";
        ASSERT_TRUE(state->active_run);
        EXPECT_EQ(state->generation, 1u);
    }
    EXPECT_EQ(server_.device(paired.device_id)["name"], "desk one");
    EXPECT_TRUE(wait_until([&] { return server_.device(paired.device_id)["ready"].get<bool>(); }));
    // Ends the run before the fixture goes away, as the next test's run needs the same health
    // port.
    stop_active_run(*ctx_);
}

TEST_F(PanelActions, AnEmptyNameIsTheComputerName) {
    set_code(0);
    EXPECT_EQ(post("/pair", "code=" + code() + "&name=+&driver=dry-run"), "/?");
    EXPECT_EQ(config().name, computer_name());
    stop_active_run(*ctx_);
}

TEST_F(PanelActions, PairingErrorsComeBackInTheAddress) {
    set_code(0);
    EXPECT_EQ(post("/pair", "code=NOPE-NOPE&driver=dry-run"),
              "/?error=pairing+failed%3A+invalid+pairing+code");
    // This pairing code is a fresh one from the server, so the driver name is what fails. Only the
    // beginning of the address is compared.
    EXPECT_EQ(post("/pair", "code=" + code() + "&driver=carrier-pigeon")
                  .rfind("/?error=unknown+driver+%22carrier-pigeon%22", 0),
              0u);
    EXPECT_FALSE(std::filesystem::exists(sandbox_.config_file()));
    EXPECT_EQ(lock_app_state(*ctx_)->code, 0);
}

TEST_F(PanelActions, RetryStartsTheRunInStateFive) {
    sandbox_.pair_with(server_);
    set_code(5);
    EXPECT_EQ(post("/retry"), "/?");
    auto state = lock_app_state(*ctx_);
    EXPECT_EQ(state->code, 1);
    EXPECT_TRUE(state->active_run);
    // The state is still held here, so the run is stopped through its token and not through
    // stop_active_run.
    state->active_run->token.cancel();
}

TEST_F(PanelActions, UnpairStopsARealRunWhoseEndIsNotReported) {
    const std::string device = sandbox_.pair_with(server_);
    set_code(5);
    post("/retry");
    ASSERT_TRUE(wait_until([&] { return server_.device(device)["ready"].get<bool>(); }));
    EXPECT_EQ(post("/unpair"), "/?");
    EXPECT_TRUE(wait_until([&] { return !server_.device(device)["connected"].get<bool>(); }));
    // Leaves time for the stopped run's end to be handled; were it reported, code 0 and the unpair
    // message would be overwritten.
    std::this_thread::sleep_for(200ms);
    auto state = lock_app_state(*ctx_);
    EXPECT_EQ(state->code, 0);
    EXPECT_EQ(state->detail,
              "Removed the pairing from this computer. Also remove it under Devices in the dashboard.");
    EXPECT_FALSE(state->active_run);
    EXPECT_FALSE(std::filesystem::exists(sandbox_.config_file()));
}

}  // namespace
