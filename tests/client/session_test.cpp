// Device sessions against a scripted WebSocket server on 127.0.0.1.
#include "client/session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/delivery_fakes.hpp"
#include "support/net_peers.hpp"
#include "support/session_peer.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

using Script = SessionServer::Script;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::shared_ptr<const SigningKey> new_key() {
    auto pkcs8 = generate_pkcs8_key();
    auto key = signing_key_from_pkcs8(*pkcs8);
    return std::make_shared<const SigningKey>(*key);
}

asio::awaitable<void> pause(Duration d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(use_tuple);
}

// Reads until the connection ends; the code of the client's Close, -1 without one, -2 for none.
asio::awaitable<int> client_close_code(SessionPeer &p) {
    for (;;) {
        auto message = co_await p.read_message();
        if (!message) break;
    }
    if (!p.client_close) co_return -2;
    co_return p.client_close->code == websocket::close_code::none ? -1
                                                                  : static_cast<int>(p.client_close->code);
}

// Accepts, sends `text`, and reads until the connection ends.
Script sends_then_waits(const std::string &text) {
    return [text](SessionPeer &p) -> asio::awaitable<void> {
        if (co_await p.accept()) co_await p.send_text(text);
        co_await client_close_code(p);
    };
}

std::string command_json(const std::string &id, const std::string &command = "sms.send") {
    return R"({"type":"command","id":")" + id + R"(","command":")" + command +
           R"(","params":{"to":"+15551234567","body":"hi"}})";
}

class DeviceSession : public ::testing::Test {
protected:
    SessionOptions options() {
        SessionOptions o;
        o.handshake_limit = 2s;
        return o;
    }
    SessionEnd run(const std::string &server, SessionOptions o) {
        state_ = make_bridge_state(kdeconnect_over(runner_), server, "dd", key_);
        return run_to_completion(*io_, run_session(state_, run_token_, std::move(o)));
    }
    SessionEnd run(const std::string &server) { return run(server, options()); }

    ProxyEnvironment no_proxy_;
    LogCapture log_;
    std::unique_ptr<asio::io_context> io_ = runtime();
    std::shared_ptr<ScriptedRunner> runner_ = std::make_shared<ScriptedRunner>();
    std::shared_ptr<const SigningKey> key_ = new_key();
    StopToken run_token_;
    BridgeStatePtr state_;
};

TEST_F(DeviceSession, EndReasons) {
    const std::string big(65537, 'x');
    const struct {
        const char *name;
        Script script;
        std::string reason;
    } cases[] = {
        {"close 1000 without reason",
         [](SessionPeer &p) -> asio::awaitable<void> {
             if (co_await p.accept()) co_await p.close(websocket::close_code::normal);
         },
         "closed: 1000 "},
        {"close with code and reason",
         [](SessionPeer &p) -> asio::awaitable<void> {
             if (co_await p.accept()) co_await p.close({static_cast<websocket::close_code>(4001), "bye now"});
         },
         "closed: 4001 bye now"},
        {"close without code",
         [](SessionPeer &p) -> asio::awaitable<void> {
             if (co_await p.accept()) co_await p.close({});
         },
         "closed"},
        {"device revoked", sends_then_waits(R"({"type":"error","code":"device_revoked","message":"x"})"),
         k_device_removed_text},
        {"server error without message", sends_then_waits(R"({"type":"error","code":"busy"})"),
         "server error busy: "},
        {"server error with message", sends_then_waits(R"({"type":"error","code":"busy","message":"later"})"),
         "server error busy: later"},
        {"one frame one byte too long",
         [big](SessionPeer &p) -> asio::awaitable<void> {
             if (co_await p.accept()) co_await p.send_text(big);
         },
         "Space limit exceeded: Message too long: 65537 > 65536"},
        {"fragments one byte too long",
         [big](SessionPeer &p) -> asio::awaitable<void> {
             if (!co_await p.accept()) co_return;
             p.ws().auto_fragment(true);
             p.ws().write_buffer_bytes(4096);
             co_await p.send_text(big);
         },
         "Space limit exceeded: Message too long: 65537 > 65536"},
        {"limit passed inside a middle fragment",
         [](SessionPeer &p) -> asio::awaitable<void> {
             if (!co_await p.accept()) co_return;
             p.ws().auto_fragment(true);
             p.ws().write_buffer_bytes(50000);
             co_await p.send_text(std::string(120000, 'y'));
         },
         "Space limit exceeded: Message too long: 100000 > 65536"},
        {"binary frame far too long",
         [](SessionPeer &p) -> asio::awaitable<void> {
             if (co_await p.accept()) co_await p.send_binary(std::string(200000, '\0'));
         },
         "Space limit exceeded: Message too long: 200000 > 65536"},
        {"TCP dropped",
         [](SessionPeer &p) -> asio::awaitable<void> {
             if (co_await p.accept()) p.drop();
         },
         "WebSocket protocol error: Connection reset without closing handshake"},
        {"TCP reset",
         [](SessionPeer &p) -> asio::awaitable<void> {
             if (co_await p.accept()) p.drop(true);
         },
         "IO error: Connection reset by peer" + os_error_suffix(asio::error::connection_reset)},
        {"upgrade refused",
         [](SessionPeer &p) -> asio::awaitable<void> {
             co_await read_head(p.socket());
             co_await write_all(p.socket(), "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
         },
         "HTTP error: 401 Unauthorized"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SessionServer server(*io_, c.script);
        const SessionEnd end = run(server.url());
        EXPECT_EQ(end.reason, c.reason);
        EXPECT_FALSE(end.ready_reached);
    }
}

// A server may hold the TCP connection open after its Close until the client drops it.
TEST_F(DeviceSession, ServerCloseEndsTheSessionWithoutWaitingForTheServerToDisconnect) {
    struct Seen {
        std::string bytes;
        bool ended = false;  // the client closed the TCP connection
        bool done = false;
    };
    auto seen = std::make_shared<Seen>();
    SessionServer server(*io_, [seen](SessionPeer &p) -> asio::awaitable<void> {
        if (co_await p.accept()) {
            co_await write_all(p.socket(), std::string("\x88\x02\x03\xe8", 4));  // Close 1000
            asio::steady_timer limit(p.socket().get_executor(), 3s);
            limit.async_wait([&p](const boost::system::error_code &ec) {
                if (!ec) p.socket().cancel();
            });
            char buf[512];
            for (;;) {
                auto [ec, n] = co_await p.socket().async_read_some(asio::buffer(buf), use_tuple);
                seen->bytes.append(buf, n);
                if (ec) {
                    seen->ended = ec == asio::error::eof;
                    break;
                }
            }
            limit.cancel();
        }
        seen->done = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const SessionEnd end = run(server.url());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(end.reason, "closed: 1000 ");
    ASSERT_TRUE(run_until(*io_, [&] { return seen->done; }));
    EXPECT_TRUE(seen->ended);
    // The answer to the server's Close, and nothing after it: FIN, opcode 8, masked, 2 bytes.
    ASSERT_EQ(seen->bytes.size(), 8u);
    EXPECT_EQ(seen->bytes.substr(0, 2), "\x88\x82");
}

TEST_F(DeviceSession, UnreadableAndUnknownMessagesAreSkipped) {
    std::optional<std::string> pong;
    SessionServer server(*io_, [&](SessionPeer &p) -> asio::awaitable<void> {
        if (!co_await p.accept()) co_return;
        for (const std::string &text :
             {std::string(65536, ' '), std::string("not json"),
              std::string(R"({"type":"ready","type":"ready"})"), std::string(R"(["ready",)"),
              std::string(R"({"type":"pong"})"), std::string(R"({"type":"ack","id":"c1"})"),
              std::string(R"({"type":"status"})"), std::string(R"({"type":"Ready"})"),
              std::string(R"({"type":""})"), std::string(R"({"type":"ping","x":[{"a":1}]})")}) {
            co_await p.send_text(text);
        }
        pong = co_await p.read_message();
        co_await p.close(websocket::close_code::normal);
    });
    const SessionEnd end = run(server.url());
    EXPECT_EQ(end.reason, "closed: 1000 ");
    EXPECT_FALSE(end.ready_reached);
    EXPECT_EQ(pong, std::optional<std::string>(R"({"type":"pong"})"));
}

TEST_F(DeviceSession, ChallengesAreSignedAndReadyIsLoggedEachTime) {
    std::vector<std::string> answers;
    std::vector<bool> verified;
    SessionServer server(*io_, [&](SessionPeer &p) -> asio::awaitable<void> {
        if (!co_await p.accept()) co_return;
        // The frame's device_id is not the one signed.
        co_await p.send_text(R"({"type":"challenge","nonce":"qq","device_id":"zz"})");
        auto hello = co_await p.read_message();
        co_await p.send_text(R"({"type":"ready"})");
        co_await p.send_text(R"({"type":"ready"})");
        co_await p.send_text(R"({"type":"challenge"})");
        auto second = co_await p.read_message();
        // Binary, with a byte that is no UTF-8: it is read as U+FFFD.
        co_await p.send_binary(
            "{\"type\":\"challenge\",\"nonce\":\"a\xff"
            "b\"}");
        auto third = co_await p.read_message();
        for (auto *text : {&hello, &second, &third}) {
            answers.push_back(text->value_or(""));
            auto json = nlohmann::json::parse(answers.back(), nullptr, false);
            const std::string nonce = text == &hello    ? "qq"
                                      : text == &second ? ""
                                                        : "a\xef\xbf\xbd"
                                                          "b";
            verified.push_back(json.is_object() && hello_signature_valid(*key_, json, nonce, "dd"));
        }
        co_await p.close(websocket::close_code::normal);
    });
    const std::string stored = server.url() + "/";
    const SessionEnd end = run(stored);
    EXPECT_EQ(end.reason, "closed: 1000 ");
    EXPECT_TRUE(end.ready_reached);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(verified, (std::vector<bool>{true, true, true}));
    const auto json = nlohmann::json::parse(answers[0], nullptr, false);
    ASSERT_TRUE(json.is_object()) << answers[0];
    EXPECT_EQ(answers[0], R"({"type":"hello","device_id":"dd","signature":")" +
                              json["signature"].get<std::string>() +
                              R"(","app_version":"0.4.2","capabilities":["sms.send"]})");
    const std::string line = "connected to " + stored + " as dd (driver kdeconnect)";
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{line, line}));
}

TEST_F(DeviceSession, SigningWithoutAKeyFails) {
    key_.reset();
    SessionServer server(*io_, [](SessionPeer &p) -> asio::awaitable<void> {
        if (co_await p.accept()) co_await p.challenge("qq");
    });
    EXPECT_EQ(run(server.url()).reason, "signing failed");
}

TEST_F(DeviceSession, RouteIsAppendedToTheServerPath) {
    std::vector<std::string> lines;
    SessionServer server(*io_, [&](SessionPeer &p) -> asio::awaitable<void> {
        if (!co_await p.accept()) co_return;
        lines.push_back(p.request().substr(0, p.request().find('\r')));
        co_await p.close(websocket::close_code::normal);
    });
    for (const std::string suffix : {"", "/", "///", "/base/", "/base"}) run(server.url() + suffix);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"GET /v1/device/ws HTTP/1.1", "GET /v1/device/ws HTTP/1.1",
                                        "GET /v1/device/ws HTTP/1.1", "GET /base/v1/device/ws HTTP/1.1",
                                        "GET /base/v1/device/ws HTTP/1.1"}));
    EXPECT_EQ(run("ftp://x").reason, "server must be http(s), got \"ftp://x\"");
}

TEST_F(DeviceSession, SilentServerTimesOutTheHandshake) {
    LoopbackServer silent(*io_,
                          [](tcp::socket socket) -> asio::awaitable<void> { co_await wait_closed(socket); });
    SessionOptions o = options();
    o.handshake_limit = 150ms;
    const SessionEnd end = run("http://127.0.0.1:" + std::to_string(silent.port()), o);
    EXPECT_EQ(end.reason, "WebSocket handshake timed out");
    EXPECT_FALSE(end.ready_reached);
}

TEST_F(DeviceSession, SenderSlotFollowsTheReadySession) {
    auto foreign = make_frame_queue();
    std::vector<bool> slot_seen;
    std::optional<nlohmann::json> through_slot;
    SessionServer server(*io_, [&](SessionPeer &p) -> asio::awaitable<void> {
        if (!co_await p.accept()) co_return;
        co_await p.send_text(R"({"type":"ping"})");
        co_await p.read_frame("pong");
        slot_seen.push_back(lock_bridge_state(*state_)->sender.has_value());
        if (!co_await p.challenge_and_ready(*key_, "dd")) co_return;
        co_await p.send_text(R"({"type":"ping"})");
        co_await p.read_frame("pong");
        {
            auto inner = lock_bridge_state(*state_);
            slot_seen.push_back(inner->sender.has_value());
            if (inner->sender) inner->sender->send(new_frame("status"));
        }
        through_slot = co_await p.read_frame("status");
        co_await p.close(websocket::close_code::normal);
    });
    state_ = make_bridge_state(kdeconnect_over(runner_), server.url(), "dd", key_);
    set_session_sender(*state_, foreign.first);
    const SessionEnd end = run_to_completion(*io_, run_session(state_, run_token_, options()));
    EXPECT_TRUE(end.ready_reached);
    EXPECT_EQ(slot_seen, (std::vector<bool>{true, true}));
    EXPECT_TRUE(through_slot.has_value());
    EXPECT_FALSE(lock_bridge_state(*state_)->sender.has_value());

    // Ended before "ready": cleared all the same. Failed while connecting: left alone.
    SessionServer closing(*io_, [](SessionPeer &p) -> asio::awaitable<void> {
        if (co_await p.accept()) co_await p.close(websocket::close_code::normal);
    });
    state_ = make_bridge_state(kdeconnect_over(runner_), closing.url(), "dd", key_);
    set_session_sender(*state_, foreign.first);
    EXPECT_FALSE(run_to_completion(*io_, run_session(state_, run_token_, options())).ready_reached);
    EXPECT_FALSE(lock_bridge_state(*state_)->sender.has_value());

    state_ = make_bridge_state(kdeconnect_over(runner_),
                               "http://127.0.0.1:" + std::to_string(free_loopback_port()), "dd", key_);
    set_session_sender(*state_, foreign.first);
    run_to_completion(*io_, run_session(state_, run_token_, options()));
    auto inner = lock_bridge_state(*state_);
    ASSERT_TRUE(inner->sender.has_value());
    EXPECT_TRUE(inner->sender->same_queue(foreign.first));
}

TEST_F(DeviceSession, PingsFollowTheIntervalFromTheStart) {
    std::vector<Duration> arrivals;
    SessionServer server(*io_, [&](SessionPeer &p) -> asio::awaitable<void> {
        if (!co_await p.accept()) co_return;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) {
            auto text = co_await p.read_message();
            if (!text || *text != R"({"type":"ping"})") break;
            arrivals.push_back(std::chrono::steady_clock::now() - start);
        }
        co_await p.close(websocket::close_code::normal);
    });
    SessionOptions o = options();
    o.ping_interval = 80ms;
    EXPECT_EQ(run(server.url(), o).reason, "closed: 1000 ");
    ASSERT_EQ(arrivals.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(arrivals[i], 80ms * (i + 1) - 10ms) << i;
        EXPECT_LT(arrivals[i], 80ms * (i + 1) + 60ms) << i;
    }
}

TEST_F(DeviceSession, CommandsAreDeliveredAndStopWithTheSession) {
    std::vector<std::string> seen;
    SessionServer server(*io_, [&](SessionPeer &p) -> asio::awaitable<void> {
        if (!co_await p.accept() || !co_await p.challenge_and_ready(*key_, "dd")) co_return;
        co_await p.send_text(command_json("c1"));
        for (int i = 0; i < 3; ++i) seen.push_back((co_await p.read_message()).value_or("<end>"));
        runner_->answer.reset();  // the next delivery hangs
        co_await p.send_binary(command_json("c2"));
        for (int i = 0; i < 2; ++i) seen.push_back((co_await p.read_message()).value_or("<end>"));
        co_await p.close(websocket::close_code::normal);
    });
    const SessionEnd end = run(server.url());
    EXPECT_EQ(end.reason, "closed: 1000 ");
    EXPECT_EQ(seen, (std::vector<std::string>{
                        R"({"type":"ack","id":"c1"})", R"({"type":"status","id":"c1","status":"sending"})",
                        R"({"type":"status","id":"c1","status":"sent"})", R"({"type":"ack","id":"c2"})",
                        R"({"type":"status","id":"c2","status":"sending"})"}));
    EXPECT_TRUE(run_until(*io_, [&] { return runner_->abandoned == 1; }));
    EXPECT_EQ(runner_->calls.size(), 2u);
}

TEST_F(DeviceSession, StoppedRunClosesWithoutCode) {
    int close_code = 0;
    SessionServer server(*io_, [&](SessionPeer &p) -> asio::awaitable<void> {
        if (!co_await p.accept() || !co_await p.challenge_and_ready(*key_, "dd")) co_return;
        close_code = co_await client_close_code(p);
    });
    state_ = make_bridge_state(kdeconnect_over(runner_), server.url(), "dd", key_);
    std::optional<SessionEnd> end;
    asio::co_spawn(*io_, run_session(state_, run_token_, options()),
                   [&](const std::exception_ptr &, const SessionEnd &e) { end = e; });
    ASSERT_TRUE(run_until(*io_, [&] { return lock_bridge_state(*state_)->sender.has_value(); }));
    run_token_.cancel();
    ASSERT_TRUE(run_until(*io_, [&] { return end.has_value() && close_code != 0; }));
    EXPECT_EQ(end->reason, "connection closed");
    EXPECT_TRUE(end->ready_reached);
    EXPECT_EQ(close_code, -1) << "a Close frame without code";
}

// The bridge run races each session against its token and drops it when the token fires.
TEST_F(DeviceSession, DroppedSessionStopsItsTasksAndCloses) {
    int close_code = 0;
    runner_->answer.reset();
    SessionServer server(*io_, [&](SessionPeer &p) -> asio::awaitable<void> {
        if (!co_await p.accept() || !co_await p.challenge_and_ready(*key_, "dd")) co_return;
        co_await p.send_text(command_json("c1"));
        close_code = co_await client_close_code(p);
    });
    state_ = make_bridge_state(kdeconnect_over(runner_), server.url(), "dd", key_);
    bool done = false;
    asio::co_spawn(*io_, until_stopped(run_token_, run_session(state_, run_token_, options())),
                   [&](const std::exception_ptr &, const std::optional<SessionEnd> &) { done = true; });
    ASSERT_TRUE(run_until(*io_, [&] { return runner_->calls.size() == 1; }));
    run_token_.cancel();
    ASSERT_TRUE(run_until(*io_, [&] { return done && close_code != 0 && runner_->abandoned == 1; }));
    EXPECT_EQ(close_code, -1);
}

TEST_F(DeviceSession, ErrorFrameEndsWithACloseWithoutCode) {
    int close_code = 0;
    SessionServer server(*io_, [&](SessionPeer &p) -> asio::awaitable<void> {
        if (!co_await p.accept()) co_return;
        co_await p.send_text(R"({"type":"error","code":"device_revoked"})");
        close_code = co_await client_close_code(p);
    });
    EXPECT_EQ(run(server.url()).reason, k_device_removed_text);
    EXPECT_TRUE(run_until(*io_, [&] { return close_code != 0; }));
    EXPECT_EQ(close_code, -1);
}

TEST_F(DeviceSession, LongFramesGoOutWhole) {
    std::string header;
    SessionServer server(*io_, [&](SessionPeer &p) -> asio::awaitable<void> {
        if (!co_await p.accept()) co_return;
        co_await p.send_text(command_json(std::string(10000, 'x'), "none"));
        header.resize(4);
        co_await asio::async_read(p.socket(), asio::buffer(header), use_tuple);
    });
    run(server.url());
    // FIN and text, masked with the 16-bit length form, 10022 bytes of {"type":"ack","id":"x..."}.
    EXPECT_EQ(header, std::string("\x81\xfe\x27\x26"));
}

TEST_F(DeviceSession, StalledWriterEndsTheSession) {
    const std::string id(60000, 'i');
    SessionServer server(*io_, [&](SessionPeer &p) -> asio::awaitable<void> {
        if (!co_await p.accept()) co_return;
        p.socket().set_option(asio::socket_base::receive_buffer_size(4096));
        // Every repeat of the id is acknowledged with the whole id, and nothing is read here.
        for (int i = 0; i < 400; ++i) {
            if (!co_await p.send_text(command_json(id, "none"))) co_return;
        }
        co_await pause(30s);
    });
    SessionOptions o = options();
    o.write_limit = 200ms;
    const auto start = std::chrono::steady_clock::now();
    const SessionEnd end = run(server.url(), o);
    EXPECT_EQ(end.reason, "connection closed");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 10s);
}

}  // namespace
