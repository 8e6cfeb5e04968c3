// The worker's parts that need no fixed port: applying a run's end, the re-check schedule, the
// driver status, and starts that stop before the health probe.

#include "desktop/desktop_worker.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/bridge_runs.hpp"
#include "support/delivery_fakes.hpp"
#include "support/desktop_app.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

// The watcher has to match this text as a whole: the same words with one more full stop count as
// an ordinary error, which gives code 5 and keeps the configuration.
const std::string k_removed = "this device was removed from your Sorvendale account; pair it again";

// Each case ends a run of generation 7 while the state records run 7, run 8 or none. Code and
// detail change only when 7 is still the recorded run and the app isn't quitting; otherwise they
// stay at the 3 and "x" set beforehand.
TEST(WatchBridgeRun, AppliesTheEndOfTheRecordedRunOnly) {
    const struct {
        std::string name;
        std::optional<Status> result;  // nothing: the sender went away without a result
        std::uint64_t recorded;        // generation of the recorded run, 0 for none
        bool quitting;
        std::uint8_t code;  // the status afterwards (it starts at 3 "x")
        std::string detail;
        bool config_kept;
    } cases[] = {
        {"stopped by itself", Status{}, 7, false, 5, "The Bridge stopped.", true},
        {"sender gone", std::nullopt, 7, false, 5, "The Bridge stopped.", true},
        {"other error", fail("boom"), 7, false, 5, "boom", true},
        {"device removed", fail(k_removed), 7, false, 0,
         "This computer was removed from your Sorvendale account. Pair it again.", false},
        {"removed text with a difference", fail(k_removed + "."), 7, false, 5, k_removed + ".", true},
        {"taken out", fail(k_removed), 0, false, 3, "x", true},
        {"replaced by a newer run", fail("boom"), 8, false, 3, "x", true},
        {"app quitting", fail(k_removed), 7, true, 3, "x", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppSandbox sandbox;
        sandbox.write_paired_config();
        auto ctx = sandbox.make_context();
        const StopToken token = ctx->shutdown.child();
        {
            auto state = lock_app_state(*ctx);
            state->code = 3;
            state->detail = "x";
            state->generation = 8;
            // A recorded value of 0 leaves active_run empty, as if the run had already been taken
            // out; 8 stands for a newer run that the watcher of run 7 must leave alone.
            if (c.recorded != 0) state->active_run = ActiveRun{Driver{}, nullptr, token, c.recorded};
        }
        if (c.quitting) ctx->shutdown.cancel();
        auto [sender, receiver] = make_oneshot<Status>();
        {
            RuntimeThread rt;
            auto watched = asio::co_spawn(rt.io(), watch_bridge_run(ctx, token, std::move(receiver), 7),
                                          asio::use_future);
            // With no result, nothing is sent and the receiver is woken by the sender's
            // destruction in the next block. Both steps must come before get(), which waits for
            // the watcher to finish and would otherwise never return.
            if (c.result) sender.send(*c.result);
            { auto dropped = std::move(sender); }
            watched.get();
        }
        // The token ends up cancelled in every case, even when another run is recorded and the
        // state is left untouched.
        EXPECT_TRUE(token.is_cancelled());
        auto state = lock_app_state(*ctx);
        EXPECT_EQ(state->code, c.code);
        EXPECT_EQ(state->detail, c.detail);
        // The quitting case recorded 7, so its run is cleared too, although its code and detail
        // stay as they were.
        EXPECT_EQ(state->active_run.has_value(), c.recorded == 8) << "only the run's own watcher clears it";
        EXPECT_EQ(std::filesystem::exists(sandbox.config_file()), c.config_kept);
    }
}

TEST(WatchBridgeRun, ARemovalThatFailsIsLoggedAndStillUnpairs) {
    AppSandbox sandbox;
    // A non-empty directory in the place of the configuration file makes its deletion fail, which
    // gives the error text checked below.
    std::filesystem::create_directories(std::filesystem::path(sandbox.config_file()) / "inside");
    auto ctx = sandbox.make_context();
    const StopToken token = ctx->shutdown.child();
    lock_app_state(*ctx)->active_run = ActiveRun{Driver{}, nullptr, token, 1};
    auto [sender, receiver] = make_oneshot<Status>();
    sender.send(fail(k_removed));
    LogCapture log;
    {
        RuntimeThread rt;
        rt.run(watch_bridge_run(ctx, token, std::move(receiver), 1));
    }
    const auto lines = log.lines_starting("app: removing pairing: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "app: removing pairing: Is a directory (os error 21)");
    EXPECT_EQ(lock_app_state(*ctx)->code, 0);
}

TEST(DriverRecheck, DueOnlyWhenStrictlyMoreThanTheIntervalPassed) {
    using Clock = std::chrono::steady_clock;
    // One base time serves every row, so the differences are exact: t0 + 60s is an elapsed time
    // equal to the interval and isn't due, while one nanosecond more is. With no earlier check it
    // is due at once.
    const auto t0 = Clock::now();
    const struct {
        std::optional<Clock::time_point> last;
        Clock::time_point now;
        bool due;
    } cases[] = {
        {std::nullopt, t0, true},   {t0, t0, false},        {t0, t0 + 59s, false}, {t0, t0 + 60s, false},
        {t0, t0 + 60s + 1ns, true}, {t0, t0 + 3600s, true},
    };
    for (const auto &c : cases) EXPECT_EQ(driver_recheck_due(c.last, c.now, 60s), c.due);
}

TEST(RefreshDriverStatus, StoresTheReadinessErrorOrClearsIt) {
    AppSandbox sandbox;
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    auto ctx = sandbox.make_context();
    RuntimeThread rt;
    auto kdeconnect = driver_from_config("kdeconnect", {});
    ASSERT_TRUE(kdeconnect);
    kdeconnect->kdeconnect_cli = (empty / "kdeconnect-cli").string();  // missing
    rt.run(refresh_driver_status(ctx, *kdeconnect));
    const auto stored = lock_app_state(*ctx)->driver_status;
    ASSERT_TRUE(stored);
    // The expected error comes from the readiness check itself, so the test doesn't depend on its
    // wording.
    const Status expected = rt.run(check_ready(*kdeconnect, 15s));
    ASSERT_FALSE(expected);
    EXPECT_EQ(*stored, expected.error());
    EXPECT_EQ(ctx->state_changed.value(), 0u) << "no notification";

    auto dry = driver_from_config("dry-run", {});
    // This has to follow the failing driver: the status is still set from there, so finding it
    // empty shows that a ready driver clears it.
    rt.run(refresh_driver_status(ctx, *dry));
    EXPECT_EQ(lock_app_state(*ctx)->driver_status, std::nullopt);
}

TEST(StartBridgeRun, StopsBeforeTheProbeWithoutAPairing) {
    const struct {
        std::string name;
        std::function<void(const AppSandbox &)> prepare;
        std::uint8_t code;
        std::string detail_start;
    } cases[] = {
        {"no file", [](const AppSandbox &) {}, 0, ""},
        {"no key",
         [](const AppSandbox &s) { write_file(s.config_file(), "{\"server\":\"s\",\"device_id\":\"d\"}"); },
         0, ""},
        {"unreadable", [](const AppSandbox &s) { write_file(s.config_file(), "{"); }, 5, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppSandbox sandbox;
        c.prepare(sandbox);
        auto ctx = sandbox.make_context();
        RuntimeThread rt;
        rt.run(start_bridge_run(ctx));
        auto state = lock_app_state(*ctx);
        EXPECT_EQ(state->code, c.code);
        if (c.code == 5) {
            // rfind with position 0 tests for a prefix: the detail must begin with the
            // configuration's path, and the wording after it is left open.
            EXPECT_EQ(state->detail.rfind(sandbox.config_file() + ": ", 0), 0u) << state->detail;
        } else {
            EXPECT_EQ(state->detail, "");
        }
        EXPECT_FALSE(state->active_run);
        // A generation still at 0 shows that a start which stops this early uses up no run number.
        EXPECT_EQ(state->generation, 0u);
    }
}

}  // namespace
