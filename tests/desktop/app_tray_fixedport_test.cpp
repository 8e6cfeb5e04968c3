// The real SorvendaleBridge on an X server (Xvfb) with a tray host (trayer): the icon turns green
// once the paired app is connected, its menu steers the app, and "Quit" ends it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>

#include "support/desktop_app.hpp"
#include "support/tray_x11.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

// A limit and not a pause: the waits that use it end as soon as their condition holds.
constexpr auto k_step = 8000ms;

// Asks for strong green, limited red and a clear lead over blue. (60, 200, 90) passes, since 200
// is above 90 + 30. White fails on red, and (0, 255, 255) fails because green has no lead over
// blue.
bool is_green(Pixel p) { return p.g >= 190 && p.r <= 150 && p.g > p.b + 30; }

int green_pixels(const Image &image) {
    return static_cast<int>(std::count_if(image.pixels.begin(), image.pixels.end(), is_green));
}

class AppTray : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp at once and the test body does not run, so the pointers that are
        // still null are not used.
        for (const char *tool : {"Xvfb", "trayer", "xdotool", "import"}) {
            if (find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
        }
        display_ = std::make_unique<XvfbDisplay>();
        tray_host_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{find_program("trayer"), "--edge", "top", "--align", "left",
                                     "--widthtype", "request", "--height", "32"},
            display_->env());
    }

    void start_app(const EnvChanges &extra = {}) {
        EnvChanges env = display_->env();
        // Applied after the display's variables and before the sandbox's own: a test can change
        // the locale, but cannot turn the app away from its sandbox, server or opener.
        for (const auto &[name, value] : extra) env[name] = value;
        env["SORVENDALE_CONFIG"] = sandbox_.config_file();
        env["SORVENDALE_SERVER"] = server_.url();
        env["XDG_CONFIG_HOME"] = (sandbox_.dir() / "xdg").string();
        env["PATH"] = opener_.path_value();
        for (const char *name :
             {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"})
            env[name] = std::nullopt;
        app_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{program_path("SorvendaleBridge"), "--background"}, env);
    }

    std::vector<std::string> icon_windows() { return tray_icon_windows(*display_); }
    std::optional<std::string> icon_window() { return docked_icon_window(*display_, k_step); }
    // Waits until the icon shows (or, with `green` false, no longer shows) the green dot.
    bool icon_turns(bool green) {
        return wait_until(
            [&] {
                const auto icon = icon_window();
                // Icon and rectangle are looked up again on every try, so an icon that moved or
                // docked anew is measured where it is now.
                const auto rect = icon ? window_rect(*display_, *icon) : std::nullopt;
                const auto shot = screenshot(*display_);
                // Three green pixels are enough for the dot. A missing icon or screenshot gives
                // false for both values of `green`, so an icon that vanished does not pass as one
                // that lost its dot.
                return rect && shot && (green_pixels(shot->crop(*rect)) >= 3) == green;
            },
            10000ms);
    }
    bool menu_open() { return !visible_windows(*display_, "--name", k_tray_menu_title).empty(); }
    // A left click on the icon, then the keys.
    bool choose(const std::vector<std::string> &keys) {
        bool opened = false;
        // A click may go unnoticed, so it is tried up to three times, and the loop stops at the
        // first menu seen so that a further click cannot close it again.
        for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
            const auto icon = icon_window();
            if (!icon) return false;
            std::this_thread::sleep_for(700ms);  // never a double click
            // The pointer first goes to a spot away from the tray at the top left, then to (8, 8)
            // inside the icon, so it enters the icon afresh on every attempt.
            run_x_tool(*display_, {"xdotool", "mousemove", "600", "440", "sleep", "0.05", "mousemove",
                                   "--window", *icon, "8", "8", "sleep", "0.05", "click", "1"});
            opened = wait_until([&] { return menu_open(); }, 3000ms);
        }
        if (!opened) return false;
        std::this_thread::sleep_for(300ms);  // keys sent before the menu grabs the keyboard are lost
        std::vector<std::string> argv = {"xdotool", "key", "--delay", "60"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        run_x_tool(*display_, argv);
        // True says only that the menu closed after the keys; what the chosen entry did is for the
        // caller to check.
        return wait_until([&] { return !menu_open(); }, k_step);
    }

    std::string log() const {
        const auto file = sandbox_.dir() / "cfg" / "bridge.log";
        return std::filesystem::is_regular_file(file) ? read_file(file) : "";
    }

    AppSandbox sandbox_;
    DevServer server_;
    FakeOpener opener_;
    // Declared in this order because members are destroyed in reverse: first the app, then the
    // tray host, and last the X server that both of them draw on.
    std::unique_ptr<XvfbDisplay> display_;
    std::unique_ptr<ChildProcess> tray_host_;
    std::unique_ptr<ChildProcess> app_;
};

TEST_F(AppTray, TurnsGreenWhenConnectedAndQuitsFromItsMenu) {
    sandbox_.pair_with(server_);
    start_app();
    ASSERT_TRUE(icon_window()) << app_->err();
    EXPECT_TRUE(icon_turns(true)) << "connected";

    // Menu, top to bottom: status, Open Sorvendale Bridge, Open approvals, Start when I sign in,
    // Show log, Quit.
    ASSERT_TRUE(choose({"Down", "Return"}));
    ASSERT_TRUE(opener_.wait_opened(1));
    // Started with --background, the app has opened nothing by itself, so this page comes from the
    // menu.
    EXPECT_EQ(opener_.opened().back(),
              "http://127.0.0.1:47301/?k=" + read_file(sandbox_.dir() / "cfg" / "panel.key"));
    ASSERT_TRUE(choose({"Down", "Down", "Down", "Return"}));
    EXPECT_TRUE(wait_until(
        [&] {
            return std::filesystem::exists(sandbox_.dir() / "xdg" / "autostart" /
                                           "sorvendale-bridge.desktop");
        },
        k_step))
        << "start at sign-in switched on";

    server_.admin_post("/admin/revoke");
    EXPECT_TRUE(icon_turns(false)) << "removed from the account: not connected any more";

    // Up in a freshly opened menu goes round to the last entry, Quit, whatever the number of
    // entries above it.
    ASSERT_TRUE(choose({"Up", "Return"}));
    EXPECT_EQ(app_->wait_exit(k_step), 0) << app_->err();
    EXPECT_TRUE(icon_windows().empty());
    const std::string log = read_file(sandbox_.dir() / "cfg" / "bridge.log");
    // The app logs this line when it runs without a tray, so finding it would mean that the icon
    // had been given up.
    EXPECT_EQ(log.find("app: no tray icon"), std::string::npos) << log;
}

// With the toolkit running in a German user's locale, the log still writes a decimal point.
TEST_F(AppTray, LogLinesKeepTheDecimalPointInAGermanLocale) {
    sandbox_.pair_with(server_);
    // LC_ALL and LC_NUMERIC both outrank LANG, so either one left over from the caller would keep
    // the German number format from applying.
    start_app({{"LANG", "de_DE.UTF-8"}, {"LC_ALL", std::nullopt}, {"LC_NUMERIC", std::nullopt}});
    ASSERT_TRUE(wait_until([&] { return log().find("connected to ") != std::string::npos; }, 10000ms))
        << app_->err();
    // Cutting the session makes the app log its reconnect delay, a number with a fraction.
    server_.admin_post("/admin/drop");
    ASSERT_TRUE(wait_until([&] { return log().find("reconnecting in ") != std::string::npos; }, 10000ms))
        << log();
    const std::string text = log();
    const std::regex decimal_point("reconnecting in [0-9]+\\.[0-9]s\n");
    EXPECT_TRUE(std::regex_search(text, decimal_point)) << text;
    // The search above is content with a single good line; this one also catches another line that
    // ends in a comma form such as 1,0s.
    EXPECT_EQ(text.find(",0s"), std::string::npos) << text;
}

}  // namespace
