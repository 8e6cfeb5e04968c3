// run_bridge on its own runtime thread: start-up errors, the health endpoint, the end of a run.

#include "bridge/bridge_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "bridge/healthz.hpp"
#include "client/signing_key.hpp"
#include "net/io_error.hpp"
#include "protocol/pem.hpp"
#include "support/delivery_fakes.hpp"
#include "support/devserver.hpp"
#include "support/key_check.hpp"
#include "support/net_peers.hpp"

namespace sorvendale {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each call makes a new key, and so does each paired_config() call without an argument.
std::string new_key_pem() { return pem_encode("PRIVATE KEY", *generate_pkcs8_key()); }

Config paired_config(std::string pem = new_key_pem()) {
    Config config;
    config.server = "http://127.0.0.1:9/";
    config.device_id = "dev-1";
    config.private_key_pem = std::move(pem);
    config.driver = "dry-run";
    return config;
}

// Polls every 10 ms and looks once more after the deadline, so even a limit of 0 ms tests the
// condition once.
template <class Ready>
bool eventually(Ready ready, std::chrono::milliseconds limit = 5000ms) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return ready();
}

// A refused or broken connection counts as "no answer", which lets tests poll this both for the
// endpoint coming up and for it going away.
bool health_answers(unsigned short port) {
    try {
        return testing::loopback_http(port, "GET", "/healthz").status == 200;
    } catch (const std::exception &) {
        return false;
    }
}

// The status of a request's answer, read from its head alone (a HEAD answer has no body).
int answer_status(unsigned short port, const std::string &method, const std::string &target) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string request = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::string head;
    asio::read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n");
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    return std::stoi(head.substr(9, 3));
}

// A session that waits until the run's token is cancelled.
asio::awaitable<SessionEnd> idle_session(BridgeStatePtr, const StopToken &stop) {
    co_await stop.cancelled();
    co_return SessionEnd{false, "connection closed"};
}

// A bridge run on a runtime of its own thread, so that the test can talk to it blocking.
class BridgeThread {
public:
    // The run is queued before the thread starts, and the members are all constructed before this
    // body, so the thread finds everything ready. The closure keeps the config alive for the
    // length of the run.
    BridgeThread(Config config, BridgeOptions options) {
        asio::co_spawn(
            io_,
            [this, config = std::move(config),
             options = std::move(options)]() mutable -> asio::awaitable<void> {
                auto handle = co_await run_bridge(config, stop_, std::move(options));
                if (!handle) {
                    // A refused start finishes without ever setting started_, so tests can tell it
                    // from a run that began and then ended.
                    finish(handle.error());
                    co_return;
                }
                started_ = true;
                auto outcome = co_await handle->done.wait();
                // "closed" stands for a run that ended without delivering a result, "" for
                // success; anything else is the run's own error.
                finish(!outcome ? "closed" : outcome->ok() ? "" : outcome->error());
            },
            asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // The order matters: cancel, give the run up to 5 s to wind down on its own thread, then stop
    // the context so that join returns even if the run is stuck. The join must come before the
    // members that the thread uses are destroyed.
    ~BridgeThread() {
        stop_.cancel();
        eventually([&] { return finished_.load(); }, 5000ms);
        work_.reset();
        io_.stop();
        thread_.join();
    }

    const StopToken &stop() const { return stop_; }
    bool started() const { return started_; }
    // Waits for the run's end; its error text, or "" for success.
    std::optional<std::string> outcome(std::chrono::milliseconds limit = 5000ms) {
        // nullopt means that the run has not ended within the limit, which differs from "", a
        // successful end.
        if (!eventually([&] { return finished_.load(); }, limit)) return std::nullopt;
        std::lock_guard lock(mutex_);
        return outcome_;
    }

private:
    // The flag is set after the text, so whoever sees finished_ as true also finds the final text
    // in outcome_.
    void finish(std::string text) {
        {
            std::lock_guard lock(mutex_);
            outcome_ = std::move(text);
        }
        finished_ = true;
    }

    asio::io_context io_;
    // Keeps io_.run() from returning while the context has nothing to do, until the destructor
    // releases it.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    StopToken stop_;
    std::atomic<bool> started_{false}, finished_{false};
    std::mutex mutex_;
    std::string outcome_;
    std::thread thread_;
};

// Replaces the network session with a scripted one and shrinks reconnect delays to a thousandth,
// so a 1 s delay takes 1 ms.
BridgeOptions on_port(unsigned short port, SessionRunner session = idle_session) {
    BridgeOptions options;
    options.health_port = port;
    options.reconnect.session = std::move(session);
    options.reconnect.sleep_scale = 0.001;
    return options;
}

TEST(RunBridge, RefusesToStartOnABadDriverOrKeyBeforeAnyTask) {
    const std::string good = new_key_pem();
    std::string bad_char = good;
    // The BEGIN line takes 27 characters, so index 40 falls inside the first line of base64, where
    // '*' is not a valid character.
    bad_char[40] = '*';
    const auto end_line = good.find("-----END");
    // The rows cover a driver name in the wrong case, a missing END line, a bad character, empty
    // text and a wrong label around a good key. The RSA key is well-formed PEM, so it gets past
    // that check and fails with the message about the key type.
    const struct {
        std::string driver, pem, error;
    } cases[] = {
        {"Dry-Run", good, "unknown driver \"Dry-Run\" (choose one of: dry-run, kdeconnect, macos-messages)"},
        {"dry-run", good.substr(0, end_line), "invalid private key PEM"},
        {"dry-run", bad_char, "invalid private key PEM"},
        {"dry-run", "", "invalid private key PEM"},
        {"dry-run", pem_encode("PUBLIC KEY", *generate_pkcs8_key()), "invalid private key PEM"},
        {"dry-run", pem_encode("PRIVATE KEY", testing::openssl_pkcs8("RSA")),
         "private key is not EC P-256 in PKCS#8"},
    };
    for (const auto &c : cases) {
        testing::LogCapture log;
        const unsigned short port = testing::free_loopback_port();
        Config config = paired_config(c.pem);
        config.driver = c.driver;
        asio::io_context io;
        bool sessions_started = false;
        auto r = testing::run_task(
            io, run_bridge(config, StopToken{}, on_port(port, [&](BridgeStatePtr s, const StopToken &t) {
                               // Set when the session is requested, before the coroutine returned
                               // here has run at all.
                               sessions_started = true;
                               return idle_session(std::move(s), t);
                           })));
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
        // Work that run_bridge had left on this context would need it to run again before the
        // checks below could notice.
        io.run_for(50ms);
        EXPECT_FALSE(sessions_started) << c.error;
        // The message is built only if the check fails, so front() is not called on an empty list.
        EXPECT_TRUE(log.lines().empty()) << c.error << ": " << log.lines().front();
        EXPECT_FALSE(health_answers(port)) << c.error;
    }
}

TEST(RunBridge, ReadsAKeyWithCrlfLinesOfAnyLength) {
    std::string pem = new_key_pem();
    // Rebuilds the PEM with CRLF line ends and an extra break wherever the length reaches a
    // multiple of 37. The find looks at the last six characters, so that no extra break follows
    // directly on five dashes. At least 37 characters are present by then, so the subtraction
    // cannot wrap.
    std::string odd;
    for (char ch : pem) {
        if (ch == '\n') {
            odd += "\r\n";
        } else {
            odd += ch;
            if (odd.size() % 37 == 0 && odd.find("-----", odd.size() - 6) == std::string::npos) odd += "\r\n";
        }
    }
    testing::LogCapture log;
    // Text before and after the PEM block must not stop the key from being read.
    BridgeThread bridge(paired_config("junk before\r\n" + odd + "junk after"),
                        on_port(testing::free_loopback_port()));
    ASSERT_TRUE(eventually([&] { return bridge.started(); })) << *bridge.outcome(0ms);
}

TEST(RunBridge, HealthEndpointAnswersOnlyGetHealthzUntilTheRunStops) {
    testing::LogCapture log;
    const unsigned short port = testing::free_loopback_port();
    BridgeThread bridge(paired_config(), on_port(port));
    // The endpoint opens on the bridge's thread, so the first request has to be retried until it
    // is up.
    ASSERT_TRUE(eventually([&] { return health_answers(port); }));

    const auto ok = testing::loopback_http(port, "GET", "/healthz");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"ok":true})");
    EXPECT_EQ(ok.headers.at("content-type"), "application/json");
    // The query takes no part in matching the path.
    EXPECT_EQ(testing::loopback_http(port, "GET", "/healthz?probe=1").status, 200);
    // Method and path must match exactly, including case: HEAD is not treated as GET, and a
    // trailing slash makes another path.
    const struct {
        const char *method, *target;
    } refused[] = {{"HEAD", "/healthz"}, {"POST", "/healthz"}, {"GET", "/"},
                   {"GET", "/healthz/"}, {"GET", "/HEALTHZ"},  {"get", "/healthz"}};
    for (const auto &r : refused) {
        EXPECT_EQ(answer_status(port, r.method, r.target), 404) << r.method << " " << r.target;
    }
    EXPECT_EQ(testing::loopback_http(port, "POST", "/healthz").body, "404 page not found\n");

    const auto messages = log.lines();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "Sorvendale Bridge 0.4.2 starting (http://127.0.0.1:9/)");

    bridge.stop().cancel();
    // A stop asked for from outside is a success, hence the empty text rather than an error.
    EXPECT_EQ(bridge.outcome(), "");
    // Polled because the listener may close a moment after the run reports its end.
    EXPECT_TRUE(eventually([&] { return !health_answers(port); }));
}

TEST(RunBridge, BusyHealthPortIsOnlyAWarning) {
    testing::LogCapture log;
    asio::io_context io;
    // Port 0 lets the system choose a free port; the acceptor holds it for the whole test, so the
    // bridge's own listen must fail.
    asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), 0});
    const unsigned short port = holder.local_endpoint().port();
    BridgeThread bridge(paired_config(), on_port(port));
    ASSERT_TRUE(eventually([&] { return bridge.started(); }));
    const auto warnings = log.lines_starting("warning: listen");
    ASSERT_EQ(warnings.size(), 1u);
    // The system's wording differs by platform, so the expected text is built from the same error
    // code.
    EXPECT_EQ(warnings[0], "warning: listen tcp 127.0.0.1:" + std::to_string(port) + ": " +
                               io_error_text(asio::error::address_in_use) +
                               " (is another Bridge running on this computer?)");
    EXPECT_FALSE(bridge.outcome(100ms).has_value()) << "the run goes on";
}

TEST(RunBridge, DeviceRemovedEndsTheRunAndItsHealthEndpoint) {
    testing::LogCapture log;
    const unsigned short port = testing::free_loopback_port();
    // Declared before `bridge`, so it is destroyed after the thread that reads it has been joined.
    // It is atomic because the test thread sets it while the session polls.
    std::atomic<bool> remove{false};
    BridgeThread bridge(paired_config(),
                        on_port(port, [&](BridgeStatePtr, const StopToken &) -> asio::awaitable<SessionEnd> {
                            while (!remove) {
                                asio::steady_timer t(co_await asio::this_coro::executor, 10ms);
                                co_await t.async_wait(asio::use_awaitable);
                            }
                            // The `true` makes this end final: the run stops with this text as its
                            // error instead of reconnecting.
                            co_return SessionEnd{true, k_device_removed_text};
                        }));
    ASSERT_TRUE(eventually([&] { return health_answers(port); }));
    remove = true;
    EXPECT_EQ(bridge.outcome(), k_device_removed_text);
    // The test has not cancelled the token itself, so the run must have done it, which also shuts
    // the endpoint.
    EXPECT_TRUE(bridge.stop().is_cancelled());
    EXPECT_TRUE(eventually([&] { return !health_answers(port); }));
}

TEST(RunBridge, WarnsWhenTheDriverIsNotReady) {
    testing::LogCapture log;
    testing::TempDir dir;
    // With PATH reduced to an empty directory, no helper program can be found through it. It is
    // set before the bridge thread starts and restored after that thread is joined.
    testing::ScopedEnv path("PATH", dir.path().string());
    Config config = paired_config();
    config.driver = "kdeconnect";
    BridgeThread bridge(config, on_port(testing::free_loopback_port()));
    ASSERT_TRUE(eventually([&] { return !log.lines_starting("warning: driver").empty(); }));
    // rfind from position 0 tests for a prefix; the reason after it is left open.
    EXPECT_EQ(log.lines_starting("warning: driver")[0].rfind("warning: driver kdeconnect is not ready: ", 0),
              0u);
}

// The one test that sleeps a real back-off: against a port that refuses, the first two
// delays are near 1 s and 2 s, and the second attempt comes about a second after the first.
TEST(RunBridge, RealFirstDelaysAgainstARefusingServer) {
    testing::LogCapture log;
    testing::ProxyEnvironment no_proxy;
    Config config = paired_config();
    const std::string refusing = "127.0.0.1:" + std::to_string(testing::free_loopback_port());
    config.server = "http://" + refusing;
    // No session and no sleep_scale are set here, unlike in on_port, so real connection attempts
    // and full delays are used.
    BridgeOptions options;
    options.health_port = testing::free_loopback_port();
    BridgeThread bridge(config, options);
    // Holds the time at which each line was first noticed, accurate to about the 10 ms polling
    // step.
    std::vector<Clock::time_point> seen;
    ASSERT_TRUE(eventually(
        [&] {
            const auto n = log.lines_starting("disconnected (").size();
            while (seen.size() < n) seen.push_back(Clock::now());
            return n >= 2;
        },
        5000ms));
    const auto lines = log.lines_starting("disconnected (");
    EXPECT_EQ(
        lines[0].rfind("disconnected (" + refusing + ": Connection refused" +
                           testing::os_error_suffix(asio::error::connection_refused) + "); reconnecting in ",
                       0),
        0u)
        << lines[0];
    double first = 0, second = 0;
    // Skips the four characters of " in "; the scan then stops at the "s", so "in 0.9s" gives 0.9.
    std::sscanf(lines[0].c_str() + lines[0].rfind(" in ") + 4, "%lf", &first);
    std::sscanf(lines[1].c_str() + lines[1].rfind(" in ") + 4, "%lf", &second);
    // A base of 1 s with 20 percent either way gives 0.8 to 1.2, and a base of 2 s gives 1.6 to
    // 2.4.
    EXPECT_GE(first, 0.8);
    EXPECT_LE(first, 1.2);
    EXPECT_GE(second, 1.6);
    EXPECT_LE(second, 2.4);
    // The 100 ms allow for rounding to one decimal and for late polling: a logged 0.9 s requires a
    // gap of at least 800 ms.
    EXPECT_GE(seen[1] - seen[0], std::chrono::milliseconds(static_cast<int>(first * 1000) - 100));
}

}  // namespace
}  // namespace sorvendale
