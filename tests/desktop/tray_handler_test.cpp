/*
 * Drives the tray's event handler with a fake model and a fake view, so no desktop is needed. An
 * event goes in through tray_event_handler, the model records the action it leads to, and the view
 * keeps what was last drawn. The returned LoopControl says whether the loop goes on waiting or
 * ends. The tests look at all three, and at the log where something fails.
 */
#include "desktop/tray_handler.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "support/sandbox.hpp"
#include "util/log.hpp"

using namespace sorvendale;

namespace {

// The test sets state directly and reads calls afterwards. Only actions are recorded there, in
// order; reading the state adds to snapshots instead, which shows whether a redraw took place.
struct FakeModel final : TrayModel {
    StatusSnapshot state;
    // When set, set_autostart records the call but fails and leaves state.autostart alone, like a
    // system that refuses the change.
    std::optional<std::string> autostart_error;
    std::string log = "/logs/bridge.log";
    std::vector<std::string> calls;
    int snapshots = 0;

    StatusSnapshot snapshot() override {
        ++snapshots;
        return state;
    }
    std::string control_page_url() override { return "http://127.0.0.1:47301/?k=key"; }
    std::string server() override { return "https://example.test/"; }
    std::string log_path() override { return log; }
    Status set_autostart(bool on) override {
        calls.push_back(std::string("set_autostart ") + (on ? "on" : "off"));
        if (autostart_error) return fail(*autostart_error);
        state.autostart = on;
        return {};
    }
    void quit() override { calls.push_back("quit"); }
    void open_url(const std::string &target) override { calls.push_back("open " + target); }
};

// Keeps the last value of each setting. The optionals start empty, so a test can tell "never
// drawn" from "drawn as false".
struct FakeView final : TrayView {
    bool can_build = true;
    bool icon = false;
    std::string status, tooltip;
    std::optional<bool> approvals, checked, connected;
    int drops = 0;

    void set_status_text(std::string_view text) override { status = text; }
    void set_approvals_enabled(bool enabled) override { approvals = enabled; }
    void set_autostart_checked(bool on) override { checked = on; }
    // Assigns and returns in one step: with can_build false there is no icon and the caller is
    // told so.
    bool build_icon() override { return icon = can_build; }
    bool has_icon() const override { return icon; }
    void set_icon(bool c) override { connected = c; }
    void set_tooltip(std::string_view text) override { tooltip = text; }
    void drop_icon() override {
        icon = false;
        ++drops;
    }
};

// Log lines written while it lives.
class LogCapture {
public:
    // Opened for appending, and the path is the same on each call, so text() can read the file
    // while the log is still writing to it.
    LogCapture() { set_log_file(std::fopen(path().c_str(), "ab")); }
    // The body of a destructor runs before the members are destroyed, so logging leaves the file
    // before dir_ goes away.
    ~LogCapture() { set_log_file(nullptr); }
    std::string text() const { return sorvendale::testing::read_file(path()); }

private:
    std::string path() const { return (dir_ / "log").string(); }
    sorvendale::testing::TempDir dir_;
};

class TrayHandlerTest : public ::testing::Test {
protected:
    LoopControl handle(const TrayLoopEvent &event) { return tray_event_handler(handler_, event); }

    FakeModel model_;
    FakeView view_;
    // Has to come after model_ and view_, which it is built from.
    TrayHandler handler_{model_, view_, tray_menu_table()};
};

// Runs all six codes with and without an icon. The menu parts are drawn either way, while picture
// and tooltip are touched only when there is an icon. Only code 3 counts as connected, and only
// code 0 disables the approvals item.
TEST(RefreshTray, DrawsEveryCodeWithAndWithoutIcon) {
    for (bool with_icon : {true, false}) {
        for (std::uint8_t code = 0; code <= 5; ++code) {
            SCOPED_TRACE(std::to_string(code) + (with_icon ? " icon" : " no icon"));
            FakeModel model;
            model.state.code = code;
            // On for codes 1, 3 and 5, so the check mark changes from one code to the next and
            // cannot be right by accident.
            model.state.autostart = code % 2 == 1;
            FakeView view;
            view.icon = with_icon;
            refresh_tray(model, view);
            EXPECT_EQ(view.status, status_label(code));
            EXPECT_EQ(view.approvals, code != 0);
            EXPECT_EQ(view.checked, code % 2 == 1);
            if (with_icon) {
                EXPECT_EQ(view.connected, code == 3);
                EXPECT_EQ(view.tooltip, "Sorvendale Bridge: " + std::string(status_label(code)));
            } else {
                EXPECT_FALSE(view.connected);
                EXPECT_EQ(view.tooltip, "");
            }
        }
    }
}

TEST_F(TrayHandlerTest, StartBuildsTheIconAndDraws) {
    LogCapture log;
    model_.state.code = 3;
    EXPECT_EQ(handle(LoopStarted{}), LoopControl::Wait);
    EXPECT_TRUE(view_.icon);
    EXPECT_EQ(view_.connected, true);
    EXPECT_EQ(view_.tooltip, "Sorvendale Bridge: Connected");
    EXPECT_EQ(log.text().find("app: no tray icon"), std::string::npos);
}

// A missing icon is not fatal: the loop keeps waiting, and a later refresh still updates the menu
// text without setting a picture.
TEST_F(TrayHandlerTest, StartWithoutIconLogsAndStillDrawsTheMenu) {
    LogCapture log;
    view_.can_build = false;
    model_.state.code = 0;
    EXPECT_EQ(handle(LoopStarted{}), LoopControl::Wait);
    EXPECT_NE(log.text().find(" app: no tray icon\n"), std::string::npos);
    EXPECT_EQ(view_.status, "Not paired yet");
    EXPECT_EQ(view_.approvals, false);
    EXPECT_FALSE(view_.connected);

    model_.state.code = 3;
    EXPECT_EQ(handle(UserEvent::refresh()), LoopControl::Wait);
    EXPECT_EQ(view_.status, "Connected");
    EXPECT_FALSE(view_.connected);
}

TEST_F(TrayHandlerTest, MenuItemsRunTheirActionThenRedraw) {
    const struct {
        std::string id;
        bool autostart_before;
        std::string call;
    } cases[] = {
        {"open-control-page", false, "open http://127.0.0.1:47301/?k=key"},
        {"open-approvals", false, "open https://example.test/app/approvals"},
        {"toggle-autostart", false, "set_autostart on"},
        {"toggle-autostart", true, "set_autostart off"},
        {"show-log", false, "open /logs/bridge.log"},
        {"quit", false, "quit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        model_.calls.clear();
        model_.state.autostart = c.autostart_before;
        // Emptied first, so a value found afterwards must come from a redraw during this event.
        // For the toggle it is the new setting, which shows that the action ran before the
        // drawing.
        view_.checked.reset();
        EXPECT_EQ(handle(UserEvent::menu(c.id)), LoopControl::Wait);
        EXPECT_EQ(model_.calls, std::vector<std::string>{c.call});
        EXPECT_EQ(view_.checked, model_.state.autostart);  // redrawn from the model
    }
}

TEST_F(TrayHandlerTest, UnknownItemDoesNothing) {
    EXPECT_EQ(handle(UserEvent::menu("status")), LoopControl::Wait);
    EXPECT_EQ(handle(UserEvent::menu("")), LoopControl::Wait);
    EXPECT_TRUE(model_.calls.empty());
    // Not even a snapshot was taken, so an unknown id causes no redraw either.
    EXPECT_EQ(model_.snapshots, 0);
}

TEST_F(TrayHandlerTest, FailedAutostartIsLoggedAndTheMarkShowsTheRealSetting) {
    LogCapture log;
    model_.autostart_error = "access denied";
    // Starts out ticked, although the model says off. The failed call must still be followed by a
    // redraw, which takes the tick away again.
    view_.checked = true;
    EXPECT_EQ(handle(UserEvent::menu("toggle-autostart")), LoopControl::Wait);
    EXPECT_EQ(model_.calls, std::vector<std::string>{"set_autostart on"});
    EXPECT_NE(log.text().find(" app: start at sign-in: access denied\n"), std::string::npos);
    EXPECT_EQ(view_.checked, false);
}

// The Quit menu item only asks the model to quit and the loop goes on waiting. It is the Quit
// event that drops the icon, once, and ends the loop.
TEST_F(TrayHandlerTest, QuitDropsTheIconAndLeavesTheLoop) {
    ASSERT_EQ(handle(LoopStarted{}), LoopControl::Wait);
    EXPECT_EQ(handle(UserEvent::quit()), LoopControl::Exit);
    EXPECT_FALSE(view_.icon);
    EXPECT_EQ(view_.drops, 1);
    EXPECT_TRUE(model_.calls.empty());  // leaving is not the Quit item's action
}

}  // namespace
