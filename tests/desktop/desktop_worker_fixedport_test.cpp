// The worker with real bridge runs against the devserver: they bind the health port 47300, and
// the control page port 47301 is claimed here.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "bridge/bridge_run.hpp"
#include "desktop/bridge_runs.hpp"
#include "desktop/desktop_worker.hpp"
#include "support/delivery_fakes.hpp"
#include "support/desktop_app.hpp"
#include "support/live_process.hpp"
#include "support/tray_x11.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

// Compared as a whole with the status detail, so it has to match the worker's text word for word.
const std::string k_other_bridge =
    "It may be `sorvendale run` in a terminal or the background service. Stop it and this app takes over.";

// Shortens the tick alone; the other timings keep their defaults.
SupervisorTiming fast_ticks() {
    SupervisorTiming timing;
    timing.tick = 100ms;
    return timing;
}

// A copy of the shared state, taken under one lock so that its fields belong to the same moment.
struct Seen {
    std::uint8_t code;
    std::string detail;
    // Whether a run is held in the state. It can be false while the code still says connected, as
    // after a shutdown.
    bool recorded;
    // Tells runs apart: it is 1 after the first start and stays so while that run lasts, also
    // across a reconnect.
    std::uint64_t generation;
};

// The lock is held only for the copying. Two calls in one expression can therefore see two
// different states.
Seen seen(AppContext &ctx) {
    auto state = lock_app_state(ctx);
    return {state->code, state->detail, state->active_run.has_value(), state->generation};
}

// Looks repeatedly until the limit, so a status that comes and goes between two looks can be
// missed.
bool reaches(AppContext &ctx, std::uint8_t code, std::chrono::milliseconds limit = 10s) {
    return wait_until([&] { return seen(ctx).code == code; }, limit);
}

class WorkerFixedPort : public ::testing::Test {
protected:
    AppSandbox sandbox_;
    DevServer server_;
    // Must stay below sandbox_ and server_, because its initializer uses both and members are set
    // up in order of declaration.
    AppContextPtr ctx_ = sandbox_.make_context(server_.url());
};

TEST_F(WorkerFixedPort, FirstTickComesAtOnceAndTheSessionBecomesConnected) {
    const std::string device = sandbox_.pair_with(server_);
    SupervisorTiming timing;
    timing.tick = std::chrono::seconds(6);  // only the first tick falls in the first 4 s
    SupervisorThread worker(ctx_, timing);
    ASSERT_TRUE(wait_until([&] { return seen(*ctx_).recorded; }, 5s));
    // Both codes are accepted, since a quick session may have passed Connecting before the first
    // look.
    EXPECT_TRUE(wait_until([&] { return seen(*ctx_).code == 2 || seen(*ctx_).code == 3; }, 4s))
        << "the first tick turns Starting into Connecting or Connected without waiting a tick";
    ASSERT_TRUE(reaches(*ctx_, 3, 15s));
    EXPECT_EQ(seen(*ctx_).generation, 1u);
    EXPECT_EQ(status_snapshot(*ctx_).driver_name, "dry-run");
    EXPECT_TRUE(server_.device(device)["ready"].get<bool>());
}

TEST_F(WorkerFixedPort, ALostSessionShowsConnectingUntilTheRunReconnects) {
    sandbox_.pair_with(server_);
    SupervisorThread worker(ctx_, fast_ticks());
    ASSERT_TRUE(reaches(*ctx_, 3));
    server_.admin_post("/admin/drop");
    EXPECT_TRUE(reaches(*ctx_, 2, 5s));
    EXPECT_TRUE(reaches(*ctx_, 3, 10s));
    EXPECT_EQ(seen(*ctx_).generation, 1u) << "the same run";
}

TEST_F(WorkerFixedPort, YieldsToAnotherBridgeWhileItAnswersAndTakesOverAfter) {
    sandbox_.pair_with(server_);
    // Has to be up before the worker starts; otherwise the first tick would find nobody and start
    // a run that takes the port itself.
    auto other = std::make_unique<FixedPortServer>(k_health_port, 200);
    SupervisorThread worker(ctx_, fast_ticks());
    ASSERT_TRUE(reaches(*ctx_, 4));
    EXPECT_EQ(seen(*ctx_).detail, k_other_bridge);
    // Counted only after the app has yielded, so the three further requests show that it goes on
    // asking while in that state.
    const std::size_t probes = other->requests();
    ASSERT_TRUE(wait_until([&] { return other->requests() >= probes + 3; }, 5s)) << "each tick probes again";
    EXPECT_EQ(seen(*ctx_).code, 4);
    EXPECT_FALSE(seen(*ctx_).recorded);

    other.reset();  // the other Bridge stops
    // With the health port silent, a later tick starts the app's own run, which is the first one
    // and so has generation 1.
    ASSERT_TRUE(reaches(*ctx_, 3));
    EXPECT_EQ(seen(*ctx_).generation, 1u);
}

TEST_F(WorkerFixedPort, HealthAnswersOtherThan200MeanNoOtherBridge) {
    sandbox_.pair_with(server_);
    for (const std::uint16_t status : {404, 500}) {
        SCOPED_TRACE(status);
        {
            FixedPortServer other(k_health_port, status);
            RuntimeThread rt;
            // Called directly, without a supervisor, so exactly one probe is made and no tick
            // moves the status on from Starting.
            rt.run(start_bridge_run(ctx_));
            EXPECT_EQ(other.requests(), 1u);
            const Seen s = seen(*ctx_);
            EXPECT_EQ(s.code, 1);
            EXPECT_TRUE(s.recorded);
            // Ends this run before the next round starts one with the same context.
            stop_active_run(*ctx_);
        }
    }
}

TEST_F(WorkerFixedPort, OverlappingStartsLeaveOneRun) {
    sandbox_.pair_with(server_);
    // Outlives the block below, so the lines are counted once the runtime with its tasks is gone.
    LogCapture log;
    {
        RuntimeThread rt;
        // The starts are put on one runtime without waiting in between; the get() calls further
        // down collect them and pass on any exception.
        auto first = asio::co_spawn(rt.io(), start_bridge_run(ctx_), asio::use_future);
        auto second = asio::co_spawn(rt.io(), start_bridge_run(ctx_), asio::use_future);
        auto third = asio::co_spawn(rt.io(), start_bridge_run(ctx_), asio::use_future);
        first.get();
        second.get();
        third.get();
        EXPECT_EQ(seen(*ctx_).generation, 1u);
        EXPECT_TRUE(seen(*ctx_).recorded);
        ASSERT_TRUE(server_.wait_for_output("session 1 opened"));
        // A surplus run would need a moment to connect, so the server gets 300 ms after the first
        // session in which a second could show.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(server_.output().find("session 2 opened"), std::string::npos) << server_.output();
        stop_active_run(*ctx_);
    }
    EXPECT_EQ(log.lines_starting("Sorvendale Bridge 0.4.2 starting").size(), 1u);
    EXPECT_TRUE(log.lines_starting("warning: listen tcp").empty())
        << "no second run competed for the health port";
}

TEST_F(WorkerFixedPort, DeviceRemovedDeletesThePairingAndLaterTicksWait) {
    sandbox_.pair_with(server_);
    SupervisorThread worker(ctx_, fast_ticks());
    ASSERT_TRUE(reaches(*ctx_, 3));
    server_.admin_post("/admin/revoke");
    ASSERT_TRUE(reaches(*ctx_, 0));
    EXPECT_EQ(seen(*ctx_).detail, "This computer was removed from your Sorvendale account. Pair it again.");
    EXPECT_FALSE(std::filesystem::exists(sandbox_.config_file()));
    // Five ticks of 100 ms, each of which would have the chance to start a run wrongly.
    std::this_thread::sleep_for(500ms);
    const Seen s = seen(*ctx_);
    EXPECT_EQ(s.code, 0) << "state 0 waits for the control page";
    EXPECT_FALSE(s.recorded);
    EXPECT_EQ(s.generation, 1u);
}

TEST_F(WorkerFixedPort, RunsTheAppStoppedAreNotReported) {
    sandbox_.pair_with(server_);
    SupervisorThread worker(ctx_, fast_ticks());
    ASSERT_TRUE(reaches(*ctx_, 3));
    // As the unpair form does: the run is stopped and the status set by the page stays.
    stop_active_run(*ctx_);
    set_status(*ctx_, AppStatus::NotPaired, "by the page");
    ASSERT_TRUE(server_.wait_for_output("ended"));
    // The session has ended by now; the pause leaves time for a late report that would overwrite
    // the page's text.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(seen(*ctx_).code, 0);
    EXPECT_EQ(seen(*ctx_).detail, "by the page");
}

TEST_F(WorkerFixedPort, ARunThatStopsByItselfIsReported) {
    sandbox_.pair_with(server_);
    SupervisorThread worker(ctx_, fast_ticks());
    ASSERT_TRUE(reaches(*ctx_, 3));
    // The lock is a temporary that lasts to the end of this statement, so the run cannot be taken
    // out between the lookup and the cancel.
    lock_app_state(*ctx_)->active_run->token.cancel();  // not taken out: the watcher reports it
    ASSERT_TRUE(reaches(*ctx_, 5));
    EXPECT_EQ(seen(*ctx_).detail, "The Bridge stopped.");
    EXPECT_FALSE(seen(*ctx_).recorded);
}

TEST_F(WorkerFixedPort, ShutdownStopsTheRunAndEndsTheWorker) {
    sandbox_.pair_with(server_);
    SupervisorThread worker(ctx_, fast_ticks());
    ASSERT_TRUE(reaches(*ctx_, 3));
    // Shutdown goes through the shared context. The worker has to clear the run and end by itself,
    // leaving the last status as it was.
    ctx_->shutdown.cancel();
    ASSERT_TRUE(worker.wait_ended(5s));
    EXPECT_EQ(seen(*ctx_).code, 3) << "quitting reports nothing";
    EXPECT_FALSE(seen(*ctx_).recorded);
    EXPECT_TRUE(server_.wait_for_output("ended"));
}

TEST_F(WorkerFixedPort, ClaimsTheControlPort) {
    RuntimeThread rt;
    {
        auto claim = rt.run(claim_control_port(*ctx_));
        ASSERT_TRUE(claim) << claim.error();
        // The claim has two good outcomes, a listener of our own or another copy that answered;
        // get_if gives null for the second.
        auto *listener = std::get_if<asio::ip::tcp::acceptor>(&*claim);
        ASSERT_NE(listener, nullptr);
        EXPECT_EQ(listener->local_endpoint().port(), k_control_port);
        EXPECT_EQ(listener->local_endpoint().address().to_string(), "127.0.0.1");

        // Held by a program that answers: the browser is pointed at this copy's page.
        FakeOpener opener;
        // The first listener is still open in this scope, so the port is taken by this very
        // process.
        auto second = rt.run(claim_control_port(*ctx_));
        ASSERT_TRUE(second) << second.error();
        EXPECT_TRUE(std::holds_alternative<OtherCopyAnswered>(*second));
        ASSERT_TRUE(opener.wait_opened(1));
        EXPECT_EQ(opener.opened(), std::vector<std::string>{control_page_url(*ctx_)});
    }
    // The block above has closed its listener, which lets the silent holder bind the same port.
    const SilentPortHolder silent(k_control_port);  // nobody answers there
    // A new opener, so the page opened in the first part does not count here.
    FakeOpener opener;
    const auto started = std::chrono::steady_clock::now();
    auto refused = rt.run(claim_control_port(*ctx_));
    const auto waited = std::chrono::steady_clock::now() - started;
    // 900 ms and not the full second leaves some room for the clock.
    EXPECT_GE(waited, 900ms) << "up to 1 s for an answer";
    EXPECT_LT(waited, 10s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "control page on port 47301: Address already in use (os error 98)");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(opener.opened().empty());
}

TEST_F(WorkerFixedPort, AnotherUsersListenerDoesNotGetTheKey) {
    const std::string python = "/usr/bin/python3";  // one that any user may run
    // Only root can have setpriv switch to another user, so elsewhere the test is skipped and not
    // failed.
    if (::geteuid() != 0 || find_program("setpriv").empty() || ::access(python.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "needs root, setpriv and python3 to listen as another user";
    }
    const std::string script =
        "import socket, time\n"
        "s = socket.socket()\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1', 47301))\n"
        "s.listen()\n"
        "print('listening', flush=True)\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    print(c.recv(4096), flush=True)\n";
    LiveProcess other(
        {find_program("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", python, "-c", script},
        {});
    // The script prints this word after listen(), so from here on the port is surely held by the
    // other user.
    ASSERT_TRUE(wait_until([&] { return other.out().find("listening") != std::string::npos; }, 10s))
        << other.err();
    FakeOpener opener;
    RuntimeThread rt;
    auto claim = rt.run(claim_control_port(*ctx_));
    ASSERT_FALSE(claim);
    // The same error as for a silent holder, although this listener does accept connections: who
    // owns it decides.
    EXPECT_EQ(claim.error(), "control page on port 47301: Address already in use (os error 98)");
    // The opener would be started as a separate program, so a wrong opening gets a moment to show
    // before the check.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(opener.opened().empty()) << "the key is never sent to it";
}

}  // namespace
