/*
 * Exercises the state that the parts of the desktop program share through one context: the status,
 * the active run, the snapshot shown to the user and the start at sign-in. Tests reach the state
 * through lock_app_state and follow the state_changed counter, which goes up by one for each
 * notification. Where a test prepares the state itself, the lock sits in an inner scope, so it is
 * released before the function under test runs.
 */
#include "desktop/app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "service/autostart.hpp"
#include "support/delivery_fakes.hpp"
#include "support/desktop_app.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;

namespace {

TEST(SetStatus, LogsAndNotifiesOnlyOnARealChange) {
    AppSandbox sandbox;
    auto ctx = sandbox.make_context();
    LogCapture log;
    // The order matters, because each step is compared with the status the one before it left. A
    // new context starts at code 1 with an empty detail, so the first step changes nothing, and a
    // change of either code or detail is enough for a log line.
    const struct {
        std::uint8_t code;
        std::string detail;
        std::optional<std::string> line;  // the log line of a change
    } steps[] = {
        {1, "", std::nullopt},  // the initial status
        {1, "x", "app: Starting\u2026 x"},
        {1, "x", std::nullopt},
        {3, "x", "app: Connected x"},
        {3, "", "app: Connected "},  // an empty detail keeps the blank after the label
        {3, "", std::nullopt},
        {0, "", "app: Not paired yet "},
        {5, "boom", "app: Stopped with an error boom"},
    };
    std::size_t lines = 0;
    std::uint64_t notified = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(std::to_string(step.code) + " " + step.detail);
        set_status(*ctx, step.code, step.detail);
        const auto messages = log.lines();
        if (step.line) {
            ++notified;
            ASSERT_GT(messages.size(), lines);
            // lines is the count before this step and so the index of the first new message;
            // moving it to the end afterwards lets a repeated step show that nothing was added.
            EXPECT_EQ(messages[lines], *step.line);
            lines = messages.size();
        }
        EXPECT_EQ(messages.size(), lines);
        EXPECT_EQ(ctx->state_changed.value(), notified);
        // Taken after set_status returns and released at the end of each pass, before the next
        // step.
        auto state = lock_app_state(*ctx);
        EXPECT_EQ(state->code, step.code);
        EXPECT_EQ(state->detail, step.detail);
    }
}

TEST(StopActiveRun, TakesTheRunOutAndCancelsIt) {
    AppSandbox sandbox;
    auto ctx = sandbox.make_context();
    // A child of the shutdown token: cancelling it must stop this run alone. This copy stays in
    // the test, so the cancellation can be seen after the run has left the state.
    const StopToken token = ctx->shutdown.child();
    {
        auto state = lock_app_state(*ctx);
        state->generation = 1;
        state->active_run = ActiveRun{Driver{}, nullptr, token, 1};
    }
    stop_active_run(*ctx);
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_FALSE(ctx->shutdown.is_cancelled());
    auto state = lock_app_state(*ctx);
    EXPECT_FALSE(state->active_run);
    // Taking the run out does not start a new generation.
    EXPECT_EQ(state->generation, 1u);
    EXPECT_EQ(state->code, 1) << "the status is left as it was";
}

TEST(StatusSnapshot, CopiesTheStatusAndNamesTheRecordedDriver) {
    AppSandbox sandbox;
    const auto ctx =
        make_app_context(AppSandbox::key, sandbox.config_file(), "/logs/bridge.log", "s", StopToken{});
    auto snap = status_snapshot(*ctx);
    EXPECT_EQ(snap.code, 1);
    EXPECT_EQ(snap.detail, "");
    // No run is recorded yet, so there is no driver to name.
    EXPECT_EQ(snap.driver_name, std::nullopt);
    EXPECT_EQ(snap.driver_status, std::nullopt);
    EXPECT_FALSE(snap.autostart);
    EXPECT_EQ(snap.log_path, "/logs/bridge.log");
    EXPECT_EQ(snap.version, "0.4.2");

    const struct {
        DriverKind kind;
        const char *name;
    } kinds[] = {{DriverKind::DryRun, "dry-run"},
                 {DriverKind::MacosMessages, "macos-messages"},
                 {DriverKind::Kdeconnect, "kdeconnect"}};
    // The name follows from the kind of the recorded driver, while driver_status is copied from
    // the state. The fields are written directly, without set_status.
    for (const auto &k : kinds) {
        {
            auto state = lock_app_state(*ctx);
            state->code = 2;
            state->detail = "d";
            state->driver_status = "not ready";
            Driver driver;
            driver.kind = k.kind;
            state->active_run = ActiveRun{driver, nullptr, StopToken{}, 1};
        }
        snap = status_snapshot(*ctx);
        EXPECT_EQ(snap.code, 2);
        EXPECT_EQ(snap.detail, "d");
        EXPECT_EQ(snap.driver_name, k.name);
        EXPECT_EQ(snap.driver_status, "not ready");
    }
    // Switched without going through the context, so a snapshot that relied on a value kept there
    // would still say false.
    ASSERT_TRUE(set_autostart(true));
    EXPECT_TRUE(status_snapshot(*ctx).autostart) << "read from the start-at-sign-in value";
}

TEST(ControlPageUrl, CarriesTheKey) {
    AppSandbox sandbox;
    EXPECT_EQ(control_page_url(*sandbox.make_context()),
              "http://127.0.0.1:47301/?k=0123456789abcdef0123456789abcdef");
}

TEST(SetAutostartNotify, SwitchesTheValueAndNotifiesWhateverTheOutcome) {
    AppSandbox sandbox;
    auto ctx = sandbox.make_context();
    ASSERT_TRUE(set_autostart_notify(*ctx, true));
    EXPECT_TRUE(autostart_enabled());
    // The counter starts at 0 in a new context, so the three calls in this test must bring it to
    // 1, 2 and 3.
    EXPECT_EQ(ctx->state_changed.value(), 1u);
    ASSERT_TRUE(set_autostart_notify(*ctx, false));
    EXPECT_FALSE(autostart_enabled());
    EXPECT_EQ(ctx->state_changed.value(), 2u);

    // A file where the autostart directory belongs: the value cannot be written.
    std::filesystem::remove_all(sandbox.dir() / "xdg" / "autostart");
    // An ordinary file cannot hold entries, so the write fails whatever rights the user has. The
    // directory is removed first because a file cannot take its name while it stands.
    write_file(sandbox.dir() / "xdg" / "autostart", "");
    const Status failed = set_autostart_notify(*ctx, true);
    EXPECT_FALSE(failed);
    // The failed attempt notifies as well, so whoever shows the switch can read the real value
    // again.
    EXPECT_EQ(ctx->state_changed.value(), 3u);
    EXPECT_FALSE(status_snapshot(*ctx).autostart);
}

}  // namespace
