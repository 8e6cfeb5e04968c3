// The control page in a real browser (headless Chromium), served by the real SorvendaleBridge
// on 127.0.0.1:47301 and paired with the devserver. Set SORVENDALE_SCREENSHOT_DIR to keep a
// screenshot of each state.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "desktop/panel_csrf.hpp"
#include "protocol/base64.hpp"
#include "support/desktop_app.hpp"
#include "support/headless_chromium.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

// Drives one app process and one browser per test through the DevTools protocol. SetUp starts the
// app, waits until it has opened its page, then starts the browser; each test loads the recorded
// address itself.
class PanelBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HeadlessChromium::available()) GTEST_SKIP() << "chromium is not installed";
        std::map<std::string, std::optional<std::string>> env = {
            {"SORVENDALE_CONFIG", sandbox_.config_file()},
            {"SORVENDALE_SERVER", server_.url()},
            {"XDG_CONFIG_HOME", (sandbox_.dir() / "xdg").string()},
            {"PATH", opener_.path_value()},
            {"COMPUTERNAME", "test-pc"},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
        };
        for (const char *name :
             {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"})
            env[name] = std::nullopt;
        app_ = std::make_unique<LiveProcess>(std::vector<std::string>{program_path("SorvendaleBridge")}, env);
        ASSERT_TRUE(opener_.wait_opened(1)) << "the app opens its page at start";
        chromium_ = std::make_unique<HeadlessChromium>();
        page_ = chromium_->page_session();
        // Page events, among them the load and dialog events awaited below, are delivered only
        // once the Page domain is enabled.
        page_->call("Page.enable");
        page_->call("Runtime.enable");
        page_->call("Network.enable");
    }
    // Also runs after a skip or a failed start, when some pointers are still empty. The session is
    // closed before its browser, and the app must then exit with 0 within five seconds of SIGINT.
    void TearDown() override {
        page_.reset();
        chromium_.reset();
        if (app_) {
            app_->signal(SIGINT);
            EXPECT_EQ(app_->wait_exit(5s), 0);
        }
    }

    // Runs the script that starts a navigation and waits until the new page has loaded.
    void navigating(const std::string &script) {
        // Old events go first; a load event left from the previous page would otherwise end the
        // wait before the new page is there.
        page_->clear_events();
        page_->evaluate(script);
        page_->wait_event("Page.loadEventFired", 20s);
    }
    std::string text_of(const std::string &selector) {
        // A missing element gives an empty string rather than a script error. The selector sits
        // between single quotes, so it may use only double quotes itself.
        return page_->evaluate("(document.querySelector('" + selector + "') || {}).textContent || ''");
    }
    bool has(const std::string &selector) {
        return page_->evaluate("document.querySelector('" + selector + "') !== null").get<bool>();
    }
    std::string location() { return page_->evaluate("location.href"); }
    void screenshot(const std::string &name) {
        const std::string data = page_->call("Page.captureScreenshot", {{"format", "png"}})["data"];
        const auto png = base64_decode(data);
        ASSERT_TRUE(png);
        // The eight bytes of the PNG signature show that an image came back, even when no
        // directory is set to keep it.
        EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
        if (const char *dir = std::getenv("SORVENDALE_SCREENSHOT_DIR")) {
            write_file(std::filesystem::path(dir) / (name + ".png"), *png);
        }
    }

    AppSandbox sandbox_;
    DevServer server_;
    FakeOpener opener_;
    std::unique_ptr<LiveProcess> app_;
    std::unique_ptr<HeadlessChromium> chromium_;
    std::unique_ptr<DevToolsSession> page_;
};

TEST_F(PanelBrowser, PairsConnectsSwitchesStartAtSignInAndUnpairs) {
    // The key file is read from the sandbox, so that the opened address and the cookie can be
    // compared with it exactly.
    const std::string key = read_file(sandbox_.dir() / "cfg" / "panel.key");
    const std::string page_url = opener_.opened().at(0);
    ASSERT_EQ(page_url, "http://127.0.0.1:47301/?k=" + key);

    // Opened with the key, the page lands on "/" holding the cookie.
    page_->clear_events();
    page_->call("Page.navigate", {{"url", page_url}});
    page_->wait_event("Page.loadEventFired", 20s);
    EXPECT_EQ(location(), "http://127.0.0.1:47301/");
    // The cookie is read through DevTools because it is HttpOnly: document.cookie must come back
    // empty although the cookie exists.
    const nlohmann::json cookies =
        page_->call("Network.getCookies", {{"urls", {"http://127.0.0.1:47301/"}}})["cookies"];
    ASSERT_EQ(cookies.size(), 1u) << cookies.dump();
    EXPECT_EQ(cookies[0]["name"], "qlx_panel");
    EXPECT_EQ(cookies[0]["value"], key);
    EXPECT_EQ(cookies[0]["path"], "/");
    EXPECT_EQ(cookies[0]["httpOnly"], true);
    EXPECT_EQ(cookies[0]["sameSite"], "Strict");
    EXPECT_EQ(cookies[0]["session"], true);
    EXPECT_EQ(page_->evaluate("document.cookie"), "") << "out of the scripts' reach";
    EXPECT_EQ(text_of("#state"), "Not paired yet");
    EXPECT_EQ(page_->evaluate("document.title"), "Sorvendale Bridge");
    EXPECT_EQ(page_->evaluate("document.activeElement.id"), "code") << "the code field has the focus";
    EXPECT_EQ(page_->evaluate("document.getElementById('name').value"), "test-pc");
    screenshot("1-not-paired");

    // Pairing with a code from the dashboard.
    const std::string code = server_.admin_post("/admin/codes").json()["code"];
    navigating("document.getElementById('code').value = '" + code +
               "';"
               "document.getElementById('driver').value = 'dry-run';"
               "document.querySelector('form[action=\"/pair\"] button').click();");
    EXPECT_EQ(location(), "http://127.0.0.1:47301/?");
    EXPECT_FALSE(has(".err")) << text_of(".err");
    EXPECT_FALSE(has("form[action=\"/pair\"]"));
    EXPECT_TRUE(std::filesystem::exists(sandbox_.config_file()));

    // The status line follows the app without a reload.
    page_->evaluate("window.stillTheSamePage = true");
    EXPECT_TRUE(wait_until([&] { return text_of("#state") == "Connected"; }, 20s)) << text_of("#state");
    EXPECT_EQ(page_->evaluate("window.stillTheSamePage === true"), true);
    EXPECT_EQ(page_->evaluate("document.getElementById('status').className"), "card s3");
    // Computed colours come back as decimal rgb: the light accent #16a34a is 22, 163, 74, and in
    // the dark scheme #22c55e is 34, 197, 94.
    EXPECT_EQ(page_->evaluate("getComputedStyle(document.querySelector('#status .dot')).backgroundColor"),
              "rgb(22, 163, 74)")
        << "the accent colour";
    screenshot("2-connected");
    page_->call("Emulation.setEmulatedMedia",
                {{"features", {{{"name", "prefers-color-scheme"}, {"value", "dark"}}}}});
    EXPECT_EQ(page_->evaluate("getComputedStyle(document.body).backgroundColor"), "rgb(15, 20, 24)");
    EXPECT_EQ(page_->evaluate("getComputedStyle(document.querySelector('#status .dot')).backgroundColor"),
              "rgb(34, 197, 94)");
    screenshot("2-connected-dark");
    // Back to light, so that the later screenshots have one scheme.
    page_->call("Emulation.setEmulatedMedia",
                {{"features", {{{"name", "prefers-color-scheme"}, {"value", "light"}}}}});

    // Start at sign-in, on and off again.
    const auto entry = sandbox_.dir() / "xdg" / "autostart" / "sorvendale-bridge.desktop";
    EXPECT_EQ(text_of("form[action=\"/autostart\"] button"), "Turn on");
    navigating("document.querySelector('form[action=\"/autostart\"] button').click()");
    EXPECT_EQ(text_of("form[action=\"/autostart\"] button"), "Turn off");
    EXPECT_TRUE(std::filesystem::exists(entry));
    screenshot("3-start-at-sign-in");
    navigating("document.querySelector('form[action=\"/autostart\"] button').click()");
    EXPECT_EQ(text_of("form[action=\"/autostart\"] button"), "Turn on");
    EXPECT_FALSE(std::filesystem::exists(entry));

    // Unpairing asks first; declining keeps the pairing.
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accepted" : "declined");
        // Declining comes first because accepting ends the pairing. Clearing in each pass keeps
        // the first pass's dialog event from answering the second wait.
        page_->clear_events();
        // click() doesn't return while the confirm box is open. The script is therefore only sent,
        // the dialog answered, and the result collected afterwards; waiting for it at once would
        // hang.
        const int click = page_->send(
            "Runtime.evaluate",
            {{"expression", "document.querySelector('form[action=\"/unpair\"] button').click()"}});
        const nlohmann::json dialog = page_->wait_event("Page.javascriptDialogOpening");
        EXPECT_EQ(dialog["type"], "confirm");
        EXPECT_EQ(dialog["message"], "Unpair this computer? You can pair it again with a new code.");
        page_->call("Page.handleJavaScriptDialog", {{"accept", accept}});
        page_->wait_result(click);
        if (!accept) {
            // Gives a form submitted by mistake time to take effect, before the pairing is checked
            // to be still there.
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(std::filesystem::exists(sandbox_.config_file()));
            EXPECT_EQ(text_of("#state"), "Connected");
        }
    }
    // Only the accepted pass submits the form, so this load event belongs to the page after
    // unpairing.
    page_->wait_event("Page.loadEventFired", 20s);
    EXPECT_TRUE(has("form[action=\"/pair\"]")) << "the pairing card is back";
    EXPECT_FALSE(has("form[action=\"/unpair\"]"));
    EXPECT_EQ(text_of("#state"), "Not paired yet");
    EXPECT_EQ(text_of("#detail"),
              "Removed the pairing from this computer. Also remove it under Devices in the dashboard.");
    EXPECT_FALSE(std::filesystem::exists(sandbox_.config_file()));
    screenshot("4-unpaired");
}

TEST_F(PanelBrowser, AnErrorIsShownAndTheCodeCrossingZeroReloads) {
    const std::string page_url = opener_.opened().at(0);
    page_->clear_events();
    page_->call("Page.navigate", {{"url", page_url}});
    page_->wait_event("Page.loadEventFired", 20s);
    navigating(
        "document.getElementById('code').value = 'WRONG-CODE';"
        "document.getElementById('driver').value = 'dry-run';"
        "document.querySelector('form[action=\"/pair\"] button').click();");
    EXPECT_EQ(text_of(".err"), "pairing failed: invalid pairing code");
    screenshot("5-error");

    // Paired from elsewhere: the poll sees the code leave 0 and loads "/" afresh.
    const std::string key = read_file(sandbox_.dir() / "cfg" / "panel.key");
    const std::string code = server_.admin_post("/admin/codes").json()["code"];
    // The load event of the failed form post must be gone before the request, or the wait below
    // would end on it.
    page_->clear_events();
    // Pairs over plain HTTP with the key in the address in place of the cookie, so the open page
    // learns of it only by polling.
    const auto paired =
        http_exchange(47301, http_request_text("POST", "/pair?k=" + key,
                                               {"Content-Type: application/x-www-form-urlencoded"},
                                               "driver=dry-run&code=" + code + "&csrf=" + csrf_token(key)));
    ASSERT_TRUE(paired);
    EXPECT_EQ(answer_header(*paired, "location"), "/?");
    page_->wait_event("Page.loadEventFired", 10s);
    EXPECT_EQ(location(), "http://127.0.0.1:47301/") << "the error is dropped";
    EXPECT_FALSE(has(".err"));
    EXPECT_TRUE(has("form[action=\"/unpair\"]"));
}

}  // namespace
