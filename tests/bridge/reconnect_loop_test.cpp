// The reconnect loop over scripted sessions, with its back-off sleeps shortened.

#include "bridge/reconnect_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <stdexcept>

#include "support/delivery_fakes.hpp"
#include "support/net_peers.hpp"

namespace sorvendale {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What one scripted session does.
struct Step {
    // Only end uses the SessionEnd stored in the step. throw_error leaves by exception, and
    // wait_for_stop is meant to be cut off before it returns.
    enum class Kind { end, wait_for_stop, throw_error } kind = Kind::end;
    SessionEnd end;
};

// ready tells the loop whether the session had got as far as being ready, which decides if the
// back-off series restarts.
Step ends(bool ready, std::string reason) { return {Step::Kind::end, {ready, std::move(reason)}}; }

// Plays the steps in order; once they are used up it cancels the run and ends.
class ScriptedSessions {
public:
    explicit ScriptedSessions(std::deque<Step> steps) : steps_(std::move(steps)) {}

    // The runner keeps a pointer to this object, so the script must outlive the loop. The tests
    // declare it before Loop, whose io_context is then destroyed first.
    SessionRunner runner() {
        return [this](BridgeStatePtr, const StopToken &stop) -> asio::awaitable<SessionEnd> {
            // Counted on entry, so the extra call that ends the run is included: a script of 8
            // steps gives 9 calls.
            ++calls;
            if (steps_.empty()) {
                // Cancelling before returning makes the loop finish instead of backing off again,
                // so this last end adds no "disconnected" line.
                stop.cancel();
                co_return SessionEnd{false, "after the script"};
            }
            // Copied, because pop_front destroys the element that front refers to.
            Step step = steps_.front();
            steps_.pop_front();
            if (step.kind == Step::Kind::throw_error) throw std::runtime_error("boom");
            if (step.kind == Step::Kind::wait_for_stop) {
                // A session that never ends by itself; the loop must drop it.
                asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
                co_await timer.async_wait(asio::use_awaitable);
                // Reached only when the timer runs its full hour. A cancelled wait throws and a
                // dropped coroutine never resumes, so the flag stays false in both cases.
                ended_by_itself = true;
            }
            co_return step.end;
        };
    }

    int calls = 0;
    bool ended_by_itself = false;

private:
    std::deque<Step> steps_;
};

// Holds what one run of the loop needs. The scripted sessions ignore the state, so its driver and
// address play no part.
struct Loop {
    asio::io_context io;
    StopToken stop;
    BridgeStatePtr state = make_bridge_state(Driver{}, "http://127.0.0.1:9", "dev-1", nullptr);
    std::optional<OneShotReceiver<Status>> done;

    // Call once, before finish, which reads the receiver stored here. co_spawn only queues the
    // loop; it makes progress while a test runs io. sleep_scale shortens the real sleeps, while
    // the logged delays stay unscaled.
    void start(SessionRunner session, double sleep_scale) {
        auto [sender, receiver] = make_oneshot<Status>();
        done.emplace(std::move(receiver));
        asio::co_spawn(io,
                       run_reconnect_loop(state, stop, std::move(sender), {std::move(session), sleep_scale}),
                       asio::detached);
    }
    // Returns false if the loop has not reported its outcome within the limit.
    bool finish(std::chrono::milliseconds limit = 5000ms) {
        return testing::run_until(
            io, [&] { return done->finished(); }, limit);
    }
};

// The delay of a "disconnected (...); reconnecting in N.Ns" line.
double logged_delay(const std::string &line) {
    // Stays -1 when no number is found, which is below the lowest bound that expect_delays accepts
    // for a base of 1 or more.
    double seconds = -1;
    // The last " in " is taken because the reason in the brackets may hold one too. Skipping its 4
    // characters leaves for example "1.1s", from which sscanf reads 1.1.
    const auto at = line.rfind(" in ");
    if (at != std::string::npos) std::sscanf(line.c_str() + at + 4, "%lf", &seconds);
    return seconds;
}

void expect_delays(const std::vector<std::string> &lines, const std::vector<double> &bases) {
    // A failed ASSERT leaves only this helper, not the calling test, so a caller that indexes
    // lines must check the size itself.
    ASSERT_EQ(lines.size(), bases.size());
    for (std::size_t i = 0; i < bases.size(); ++i) {
        const double d = logged_delay(lines[i]);
        // Each delay may differ from its base by 20 percent, and 0.05 more covers rounding to one
        // decimal. A base of 60 accepts 47.95 to 72.05.
        EXPECT_GE(d, bases[i] * 0.8 - 0.05) << lines[i];
        EXPECT_LE(d, bases[i] * 1.2 + 0.05) << lines[i];
    }
}

TEST(ReconnectLoop, BacksOffFromOneSecondToSixtyWhileRefused) {
    testing::LogCapture log;
    std::deque<Step> steps(8, ends(false, "IO error: Connection refused" +
                                              testing::os_error_suffix(asio::error::connection_refused)));
    ScriptedSessions sessions(std::move(steps));
    Loop loop;
    // The bases add up to 183 seconds, which this scale turns into roughly 0.2 seconds of real
    // sleeping.
    loop.start(sessions.runner(), 0.001);
    ASSERT_TRUE(loop.finish());
    EXPECT_TRUE(loop.done->poll()->ok());
    EXPECT_EQ(sessions.calls, 9);
    const auto lines = log.lines_starting("disconnected (");
    expect_delays(lines, {1, 2, 4, 8, 16, 32, 60, 60});
    for (const auto &line : lines)
        EXPECT_EQ(
            line.rfind("disconnected (IO error: Connection refused" +
                           testing::os_error_suffix(asio::error::connection_refused) + "); reconnecting in ",
                       0),
            0u)
            << line;
}

TEST(ReconnectLoop, ASessionThatWasReadyStartsTheSeriesAgain) {
    testing::LogCapture log;
    // The ready session resets the series before its own delay is chosen: a waits 1, b waits 2,
    // the ready one 1 again, then c 2 and d 4.
    ScriptedSessions sessions({ends(false, "a"), ends(false, "b"), ends(true, "closed: 1000 "),
                               ends(false, "c"), ends(false, "d")});
    Loop loop;
    loop.start(sessions.runner(), 0.001);
    ASSERT_TRUE(loop.finish());
    const auto lines = log.lines_starting("disconnected (");
    expect_delays(lines, {1, 2, 1, 2, 4});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2].rfind("disconnected (closed: 1000 ); reconnecting in ", 0), 0u);
}

TEST(ReconnectLoop, DeviceRemovedEndsTheRunWithItsText) {
    testing::LogCapture log;
    // The removal text ends the run even though the session was ready, and only "x" leaves a
    // reconnect line.
    ScriptedSessions sessions({ends(false, "x"), ends(true, k_device_removed_text)});
    Loop loop;
    loop.start(sessions.runner(), 0.001);
    ASSERT_TRUE(loop.finish());
    const auto outcome = loop.done->poll();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error(), k_device_removed_text);
    EXPECT_TRUE(loop.stop.is_cancelled()) << "the loop cancels the run's token on its way out";
    EXPECT_EQ(log.lines_starting("disconnected (").size(), 1u);
}

TEST(ReconnectLoop, ServerErrorsOtherThanRemovalOnlyReconnect) {
    testing::LogCapture log;
    // A trailing space or a longer error code is enough to make these ordinary ends, so the
    // removal text has to match exactly.
    ScriptedSessions sessions({ends(true, std::string(k_device_removed_text) + " "),
                               ends(true, "server error device_revoked_soon: ")});
    Loop loop;
    loop.start(sessions.runner(), 0.001);
    ASSERT_TRUE(loop.finish());
    EXPECT_TRUE(loop.done->poll()->ok());
    EXPECT_EQ(sessions.calls, 3);
}

TEST(ReconnectLoop, CancelDuringBackOffEndsAtOnceWithSuccess) {
    testing::LogCapture log;
    ScriptedSessions sessions({ends(false, "refused"), ends(false, "refused")});
    Loop loop;
    loop.start(sessions.runner(), 1.0);  // a real back-off of about a second
    ASSERT_TRUE(testing::run_until(loop.io, [&] { return !log.lines_starting("disconnected (").empty(); }));
    const auto cancelled_at = Clock::now();
    loop.stop.cancel();
    ASSERT_TRUE(loop.finish(2000ms));
    // The shortest first back-off is about 0.8 seconds, so finishing within 0.3 shows that the
    // sleep was cut short and did not run out.
    EXPECT_LT(Clock::now() - cancelled_at, 300ms);
    EXPECT_TRUE(loop.done->poll()->ok());
    // The second scripted step is never played.
    EXPECT_EQ(sessions.calls, 1);
}

TEST(ReconnectLoop, CancelDuringASessionDropsItAndEndsWithSuccess) {
    testing::LogCapture log;
    ScriptedSessions sessions({Step{Step::Kind::wait_for_stop, {}}});
    Loop loop;
    loop.start(sessions.runner(), 0.001);
    ASSERT_TRUE(testing::run_until(loop.io, [&] { return sessions.calls == 1; }));
    // Runs whatever is still ready, so that the cancel meets a session parked on its timer.
    loop.io.poll();
    loop.stop.cancel();
    ASSERT_TRUE(loop.finish(2000ms));
    EXPECT_TRUE(loop.done->poll()->ok());
    EXPECT_FALSE(sessions.ended_by_itself);
    EXPECT_TRUE(log.lines_starting("disconnected (").empty());
}

TEST(ReconnectLoop, ASessionThatThrowsCountsAsItsEnd) {
    testing::LogCapture log;
    ScriptedSessions sessions({Step{Step::Kind::throw_error, {}}});
    Loop loop;
    loop.start(sessions.runner(), 0.001);
    ASSERT_TRUE(loop.finish());
    EXPECT_TRUE(loop.done->poll()->ok());
    const auto lines = log.lines_starting("disconnected (");
    ASSERT_EQ(lines.size(), 1u);
    // The exception's what() text takes the place of the session's reason.
    EXPECT_EQ(lines[0].rfind("disconnected (boom); reconnecting in ", 0), 0u);
}

}  // namespace
}  // namespace sorvendale
