// The tray on a real X server (Xvfb) with a real tray host (trayer), driven with xdotool and
// read back through screenshots.

#include "support/tray_x11.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

constexpr auto step = 8000ms;  // bound of every wait on the X server or the probe

const std::string menu_title = k_tray_menu_title;

bool is_green(Pixel p) { return p.g >= 190 && p.r <= 150 && p.g > p.b + 30; }
bool is_dot_grey(Pixel p) {
    return p.r >= 165 && p.r <= 205 && std::abs(p.r - p.g) <= 6 && std::abs(p.g - p.b) <= 6;
}

int count(const Image &image, bool (*match)(Pixel)) {
    int n = 0;
    for (const Pixel &p : image.pixels) n += match(p) ? 1 : 0;
    return n;
}

class TrayX11 : public ::testing::Test {
protected:
    void SetUp() override { display_ = std::make_unique<XvfbDisplay>(); }

    void start_tray_host() {
        tray_host_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{find_program("trayer"), "--edge", "top", "--align", "left",
                                     "--widthtype", "request", "--height", "32"},
            display_->env());
    }

    void start_probe(bool with_log = true, const EnvChanges &extra = {}) {
        EnvChanges env = display_->env();
        for (const auto &[name, value] : extra) env[name] = value;
        probe_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{SORVENDALE_TRAY_PROBE, with_log ? log_path() : ""}, env);
        ASSERT_TRUE(probe_->wait_for_line("snapshot code=1 autostart=0", step)) << probe_->err();
    }

    std::string log_path() const { return (dir_ / "bridge.log").string(); }

    // Sends an input line and waits for the redraw that follows it.
    void send(const std::string &command, const std::string &snapshot) {
        const auto mark = probe_->line_count();
        probe_->write_line(command);
        ASSERT_TRUE(probe_->wait_for_line(snapshot, step, mark)) << probe_->out();
    }

    std::vector<std::string> icon_windows() { return tray_icon_windows(*display_); }
    std::optional<std::string> icon_window() { return docked_icon_window(*display_, step); }

    std::optional<Image> icon_image() {
        const auto icon = icon_window();
        if (!icon) return std::nullopt;
        const auto rect = window_rect(*display_, *icon);
        const auto shot = screenshot(*display_);
        if (!rect || !shot) return std::nullopt;
        return shot->crop(*rect);
    }

    // Takes images until one passes `accept`; none when the time is up.
    template <class Take, class Accept>
    std::optional<Image> image_until(Take take, Accept accept) {
        std::optional<Image> found;
        wait_until(
            [&] {
                auto image = take();
                if (!image || !accept(*image)) return false;
                found.emplace(std::move(*image));
                return true;
            },
            step);
        return found;
    }
    std::optional<Image> icon_until(bool (*accept)(const Image &)) {
        return image_until([&] { return icon_image(); }, accept);
    }
    template <class Accept>
    std::optional<Image> menu_until(Accept accept) {
        return image_until([&] { return menu_image(); }, accept);
    }

    bool menu_open() { return !visible_windows(*display_, "--name", menu_title).empty(); }

    // Clicks the icon until the menu shows (a click can land before the icon takes input).
    bool open_menu(int button) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto icon = icon_window();
            if (!icon) return false;
            // Two clicks closer together than the double-click interval open nothing.
            std::this_thread::sleep_until(last_click_ + 700ms);
            last_click_ = std::chrono::steady_clock::now();
            // The pointer comes in from outside, as a hand would move it.
            run_x_tool(*display_,
                       {"xdotool", "mousemove", "600", "440", "sleep", "0.05", "mousemove", "--window", *icon,
                        "8", "8", "sleep", "0.05", "click", std::to_string(button)});
            if (wait_until([&] { return menu_open(); }, 3000ms)) return true;
        }
        return false;
    }

    bool wait_menu_closed() {
        return wait_until([&] { return !menu_open(); }, step);
    }

    void keys(const std::vector<std::string> &names) {
        std::vector<std::string> argv = {"xdotool", "key", "--delay", "60"};
        argv.insert(argv.end(), names.begin(), names.end());
        run_x_tool(*display_, argv);
    }

    // The open menu as drawn, with the pointer moved off it so that no item is highlighted.
    std::optional<Image> menu_image() {
        const auto menus = visible_windows(*display_, "--name", menu_title);
        if (menus.empty()) return std::nullopt;
        const auto rect = window_rect(*display_, menus.front());
        const auto shot = screenshot(*display_);
        if (!rect || !shot) return std::nullopt;
        return shot->crop(*rect);
    }

    std::chrono::steady_clock::time_point last_click_;
    TempDir dir_;
    std::unique_ptr<XvfbDisplay> display_;
    std::unique_ptr<ChildProcess> tray_host_;
    std::unique_ptr<ChildProcess> probe_;
};

TEST_F(TrayX11, IconShowsGreenOnlyWhileConnectedAndQuitRemovesIt) {
    start_tray_host();
    ASSERT_NO_FATAL_FAILURE(start_probe());
    const auto grey = icon_image();
    ASSERT_TRUE(grey) << probe_->err();
    EXPECT_EQ(count(*grey, is_green), 0);
    EXPECT_GE(count(*grey, is_dot_grey), 8);

    ASSERT_NO_FATAL_FAILURE(send("code 3", "snapshot code=3 autostart=0"));
    const auto green = icon_until([](const Image &i) { return count(i, is_green) >= 3; });
    ASSERT_TRUE(green);
    EXPECT_LT(count(*green, is_dot_grey), count(*grey, is_dot_grey) / 2);
    ASSERT_NO_FATAL_FAILURE(send("code 2", "snapshot code=2 autostart=0"));
    EXPECT_TRUE(image_until([&] { return icon_image(); }, [&](const Image &i) { return i == *grey; }));

    ASSERT_TRUE(open_menu(1));
    const auto mark = probe_->line_count();
    keys({"Up", "Return"});  // the last item: "Quit"
    EXPECT_TRUE(probe_->wait_for_line("quit", step, mark)) << probe_->out();
    EXPECT_EQ(probe_->wait_exit(step), 0) << probe_->err();
    EXPECT_TRUE(icon_windows().empty());
    EXPECT_EQ(probe_->err().find("app: no tray icon"), std::string::npos);
}

// The toolkit takes the user's locale at start; numbers keep their decimal point all the same.
TEST_F(TrayX11, NumbersStayInTheCLocaleUnderAGermanUser) {
    ASSERT_NO_FATAL_FAILURE(
        start_probe(true, {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", std::nullopt}, {"LC_NUMERIC", std::nullopt}}));
    const auto mark = probe_->line_count();
    probe_->write_line("locale");
    EXPECT_TRUE(probe_->wait_for_line("locale C", step, mark)) << probe_->out();
    probe_->write_line("quit");
    EXPECT_EQ(probe_->wait_exit(step), 0) << probe_->err();
}

TEST_F(TrayX11, LeftAndRightClickEachOpenTheMenu) {
    start_tray_host();
    ASSERT_NO_FATAL_FAILURE(start_probe());
    for (int button : {1, 3}) {
        EXPECT_TRUE(open_menu(button)) << "button " << button;
        keys({"Escape"});
        EXPECT_TRUE(wait_menu_closed()) << "button " << button;
    }
}

TEST_F(TrayX11, MenuItemsRunTheirActions) {
    start_tray_host();
    ASSERT_NO_FATAL_FAILURE(start_probe());
    const struct {
        std::string code;  // status code set first
        std::vector<std::string> keys;
        std::string expected;
    } cases[] = {
        {"1", {"Down", "Return"}, "open http://127.0.0.1:47301/?k=probe-key"},
        {"2", {"Down", "Down", "Return"}, "open https://sorvendale.test/app/approvals"},
        // Not paired: the approvals item is disabled, so the second step lands on the check item.
        {"0", {"Down", "Down", "Return"}, "set-autostart 1"},
        {"3", {"Up", "Up", "Return"}, "open " + log_path()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_NO_FATAL_FAILURE(send("code " + c.code, "snapshot code=" + c.code + " autostart=0"));
        ASSERT_TRUE(open_menu(1));
        const auto mark = probe_->line_count();
        keys(c.keys);
        EXPECT_TRUE(probe_->wait_for_line(c.expected, step, mark)) << probe_->out();
        EXPECT_TRUE(wait_menu_closed());
        send("autostart 0", "snapshot code=" + c.code + " autostart=0");
    }
}

TEST_F(TrayX11, CheckMarkFollowsTheModel) {
    start_tray_host();
    ASSERT_NO_FATAL_FAILURE(start_probe());
    ASSERT_TRUE(open_menu(3));
    run_x_tool(*display_, {"xdotool", "mousemove", "600", "440"});
    const auto unchecked = menu_until([](const Image &) { return true; });
    ASSERT_TRUE(unchecked);
    const auto same = [&](const Image &i) { return i == *unchecked; };

    ASSERT_NO_FATAL_FAILURE(send("autostart 1", "snapshot code=1 autostart=1"));
    EXPECT_TRUE(menu_until([&](const Image &i) { return !same(i); }));
    ASSERT_NO_FATAL_FAILURE(send("autostart 0", "snapshot code=1 autostart=0"));
    EXPECT_TRUE(menu_until(same));

    // Clicking the item asks for the opposite of the model's setting, which the mark then shows.
    ASSERT_NO_FATAL_FAILURE(send("autostart 1", "snapshot code=1 autostart=1"));
    auto mark = probe_->line_count();
    keys({"Down", "Down", "Down", "Return"});
    EXPECT_TRUE(probe_->wait_for_line("set-autostart 0", step, mark)) << probe_->out();
    ASSERT_TRUE(open_menu(1));
    run_x_tool(*display_, {"xdotool", "mousemove", "600", "440"});
    EXPECT_TRUE(menu_until(same));
    keys({"Escape"});
}

TEST_F(TrayX11, IconDocksInATrayHostThatStartsLater) {
    ASSERT_NO_FATAL_FAILURE(start_probe(false));
    EXPECT_TRUE(icon_windows().empty());
    start_tray_host();
    EXPECT_TRUE(icon_window().has_value()) << probe_->err();
    // Without a log file there is no "Show log": two steps up from the bottom is the check item.
    ASSERT_TRUE(open_menu(1));
    const auto mark = probe_->line_count();
    keys({"Up", "Up", "Return"});
    EXPECT_TRUE(probe_->wait_for_line("set-autostart 1", step, mark)) << probe_->out();
    probe_->write_line("quit");
    EXPECT_EQ(probe_->wait_exit(step), 0) << probe_->err();
    EXPECT_EQ(probe_->err().find("app: no tray icon"), std::string::npos);
}

}  // namespace
