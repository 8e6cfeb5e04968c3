// The WebSocket client's opening handshake against raw loopback servers: the exact request
// bytes, and how each kind of answer ends it.
#include "net/websocket.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <regex>

#include "net/tls_config.hpp"
#include "protocol/base64.hpp"
#include "support/net_peers.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

// Computes the Sec-WebSocket-Accept value for a key. The key is used as the text in the header,
// not as its decoded bytes; it is joined with the protocol's fixed GUID and hashed with SHA-1, and
// the 20 digest bytes become 28 base64 characters. The client works out the same value from the
// key it sent, so any difference ends its handshake with a key mismatch.
std::string accept_key(const std::string &key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    // The length is given explicitly because the digest is raw bytes and may contain a zero.
    return base64_encode(std::string(reinterpret_cast<char *>(digest), sizeof digest));
}

// Gives the key from a request head, or an empty string when the header is not there. The match is
// case sensitive and needs a line break before and after the header, and the key runs up to the
// first carriage return.
std::string request_key(const std::string &head) {
    std::smatch m;
    static const std::regex key_line("\r\nSec-WebSocket-Key: ([^\r]*)\r\n");
    return std::regex_search(head, m, key_line) ? m[1].str() : std::string();
}

// Builds the 101 answer that fits the key in `head`. `extra` lands just before the blank line that
// ends the answer, so every header in it must bring its own line break.
std::string switching_answer(const std::string &head, const std::string &extra = "") {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           accept_key(request_key(head)) + "\r\n" + extra + "\r\n";
}

// Records every request head and answers it with `answer(head)`; an empty answer means
// staying silent until the client goes away.
struct RawUpgradeServer {
    RawUpgradeServer(asio::io_context &io, std::function<std::string(const std::string &)> answer,
                     const asio::ip::address &address = asio::ip::make_address("127.0.0.1"))
        : server(
              io,
              [heads = heads, answer = std::move(answer)](tcp::socket socket) {
                  // serve is static and takes its parameters by value, so the coroutine keeps its
                  // own socket, list pointer and answer function and does not depend on this
                  // lambda while it is suspended.
                  return serve(std::move(socket), heads, answer);
              },
              address) {}

    static asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<std::vector<std::string>> heads,
                                       std::function<std::string(const std::string &)> answer) {
        const std::string head = co_await read_head(socket);
        // Stored before the reply is written, so a client that has seen the answer can rely on its
        // request being in the list.
        heads->push_back(head);
        const std::string reply = answer(head);
        if (!reply.empty()) co_await write_all(socket, reply);
        // Returning would destroy the socket and close the connection. Staying here keeps it open,
        // which makes an empty answer look like a silent server and not like one that hung up.
        co_await wait_closed(socket);
    }

    // Must be declared before `server`: members are initialised in this order, and the handler
    // copies this pointer while `server` is being built. The test and the running handlers share
    // the one vector.
    std::shared_ptr<std::vector<std::string>> heads = std::make_shared<std::vector<std::string>>();
    LoopbackServer server;
};

class WebSocketHandshake : public ::testing::Test {
protected:
    // Runs one handshake to its end and folds the outcome into a string, so that tests can compare
    // success and failure in the same way. The "parse: " prefix tells a refused address from a
    // failed handshake. The connection lives only in `r`, so it is gone when this returns.
    std::string open(const std::string &url, WebSocketOptions options = {}) {
        auto parsed = parse_url(url);
        if (!parsed) return "parse: " + parsed.error();
        auto r = run_task(*io_, open_websocket(*parsed, 65536, std::move(options)));
        return r ? std::string("<open>") : r.error();
    }

    // Declared first, so it is in place before io_ is made and is destroyed after it.
    ProxyEnvironment no_proxy_;
    std::unique_ptr<asio::io_context> io_ = runtime();
};

// Compares the whole first request byte for byte. The key differs on each run, so it is read from
// the recorded head and put back into the expected text, then checked by itself.
TEST_F(WebSocketHandshake, RequestCarriesExactlyTheProtocolHeaders) {
    struct Case {
        std::string host;  // as written in the address
        std::string address;
    };
    std::vector<Case> cases = {{"127.0.0.1", "127.0.0.1"}, {"localhost", "127.0.0.1"}};
    boost::system::error_code v6;
    // Finds out whether this machine can bind ::1. The IPv6 case is added only when both open and
    // bind succeed, so the test also passes on hosts without IPv6.
    asio::ip::tcp::acceptor probe(*io_);
    probe.open(asio::ip::tcp::v6(), v6);
    if (!v6) probe.bind({asio::ip::make_address("::1"), 0}, v6);
    if (!v6) cases.push_back({"[::1]", "::1"});
    // Frees the probe's port. The result overwrites v6, which nobody reads after this.
    probe.close(v6);

    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        RawUpgradeServer server(
            *io_, [](const std::string &head) { return switching_answer(head); },
            asio::ip::make_address(c.address));
        const std::string authority = c.host + ":" + std::to_string(server.server.port());
        EXPECT_EQ(open("http://" + authority + "/v1/device/ws"), "<open>");
        // parse_url leaves the fragment in the path, so this also shows that open_websocket cuts
        // it off before sending, while the query stays.
        EXPECT_EQ(open("ws://" + authority + "/base/v1/device/ws?x=1#frag"), "<open>");
        // Both entries are indexed below, so a missing request has to end the test here.
        ASSERT_EQ(server.heads->size(), 2u);
        const std::string key = request_key((*server.heads)[0]);
        const std::string expected_tail = "\r\nuser-agent: sorvendale-bridge/0.4.2\r\n\r\n";
        EXPECT_EQ((*server.heads)[0], "GET /v1/device/ws HTTP/1.1\r\nHost: " + authority +
                                          "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                                          key + expected_tail);
        // The 36 characters are the full request line: 4 for the method and its blank, 22 for the
        // target, 9 for the version with its blank, and the carriage return. A fragment left in
        // the target would push the version out of place.
        EXPECT_EQ((*server.heads)[1].substr(0, 36), "GET /base/v1/device/ws?x=1 HTTP/1.1\r");
        auto raw_key = base64_decode(key);
        ASSERT_TRUE(raw_key.ok()) << key;
        // The protocol asks for a key of 16 random bytes, sent as base64.
        EXPECT_EQ(raw_key->size(), 16u);
        EXPECT_NE(request_key((*server.heads)[1]), key) << "every handshake has a fresh key";
    }
}

// The reason text in an HTTP error comes from the status number, not from the server: "404 Nope"
// is reported as "404 Not Found", and 599, which has no known name, gets a placeholder.
TEST_F(WebSocketHandshake, AnswersOtherThanAPlainUpgradeFail) {
    const struct {
        const char *name;
        std::function<std::string(const std::string &)> answer;
        std::string error;
    } cases[] = {
        {"401", [](const std::string &) { return "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"; },
         "HTTP error: 401 Unauthorized"},
        {"404 with a body",
         [](const std::string &) { return "HTTP/1.1 404 Nope\r\nContent-Length: 2\r\n\r\nno"; },
         "HTTP error: 404 Not Found"},
        {"unknown status",
         [](const std::string &) { return "HTTP/1.1 599 Odd\r\nContent-Length: 0\r\n\r\n"; },
         "HTTP error: 599 <unknown status code>"},
        {"subprotocol",
         [](const std::string &h) { return switching_answer(h, "Sec-WebSocket-Protocol: chat\r\n"); },
         "WebSocket protocol error: Server sent a subprotocol but none was requested"},
        {"wrong accept",
         [](const std::string &) {
             // Status and upgrade headers are right here, so only the comparison of the accept
             // value can fail.
             return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n";
         },
         "WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header"},
        {"no upgrade header",
         [](const std::string &h) {
             // The accept value fits the key, which leaves the absent Upgrade header as the only
             // reason to fail.
             return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                    accept_key(request_key(h)) + "\r\n\r\n";
         },
         "WebSocket protocol error: No \"Upgrade: websocket\" in server reply"},
        {"not HTTP", [](const std::string &) { return "SSH-2.0-OpenSSH\r\n\r\n"; },
         "HTTP format error: bad version"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawUpgradeServer server(*io_, c.answer);
        EXPECT_EQ(open("http://127.0.0.1:" + std::to_string(server.server.port()) + "/v1/device/ws"),
                  c.error);
    }
}

TEST_F(WebSocketHandshake, ServerClosingBeforeItsAnswerEndsTheHandshake) {
    LoopbackServer server(*io_, [](tcp::socket socket) -> asio::awaitable<void> {
        // The request is read before closing because a close with unread data can reset the
        // connection, and the client would then see a different error from the plain end of stream
        // meant here.
        co_await read_head(socket);
        socket.close();
    });
    EXPECT_EQ(open("http://127.0.0.1:" + std::to_string(server.port()) + "/v1/device/ws"),
              "WebSocket protocol error: Handshake not finished");
}

TEST_F(WebSocketHandshake, SilentServerTimesOutFromTheOpenStream) {
    // An empty answer makes the server keep the connection open without sending a byte, so only
    // the time limit can end the handshake.
    RawUpgradeServer server(*io_, [](const std::string &) { return std::string(); });
    WebSocketOptions options;
    options.handshake_limit = 200ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open("http://127.0.0.1:" + std::to_string(server.server.port()) + "/v1/device/ws", options),
              "WebSocket handshake timed out");
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the client really waited for the limit; the upper one leaves room
    // for a slow machine but still catches a limit that was ignored.
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 2s);
}

TEST_F(WebSocketHandshake, StreamErrorsPassUnchangedAndBadAddressesSendNothing) {
    // Nothing may listen on this port, since the expected result is a refused connection.
    const std::uint16_t port = free_loopback_port();
    EXPECT_EQ(open("http://127.0.0.1:" + std::to_string(port) + "/v1/device/ws"),
              "127.0.0.1:" + std::to_string(port) + ": Connection refused" +
                  os_error_suffix(asio::error::connection_refused));

    RawUpgradeServer server(*io_, [](const std::string &h) { return switching_answer(h); });
    const std::uint16_t listening = server.server.port();
    // Built by hand so that the characters reach open_websocket without going through parse_url: a
    // blank and non-ASCII bytes in the path, then a blank and a # in the host.
    for (const ParsedUrl &bad : {ParsedUrl{"127.0.0.1", "/v1/device/ws x", listening, false},
                                 ParsedUrl{"127.0.0.1", "/v1/d\xc3\xa9vice/ws", listening, false},
                                 ParsedUrl{"a b", "/v1/device/ws", listening, false},
                                 ParsedUrl{"127.0.0.1#x", "/v1/device/ws", listening, false}}) {
        auto r = run_task(*io_, open_websocket(bad, 65536));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "HTTP format error: invalid uri character") << bad.host << bad.path;
    }
    // The condition is never true, so this only gives the server 50 ms in which a wrongly sent
    // request could arrive. Checking the list at once could miss it.
    run_until(
        *io_, [] { return false; }, 50ms);
    EXPECT_TRUE(server.heads->empty());
}

// The secure scheme gives "wss" over TLS; a TLS peer that goes away without its close_notify
// reads as a connection reset without a closing handshake.
TEST(WebSocketOverTls, SecureAddressesUseTls) {
    ProxyEnvironment no_proxy;
    TestPki pki;
    const auto cert = pki.issue({"localhost"}, {"127.0.0.1"});
    asio::ssl::context server_tls(asio::ssl::context::tls_server);
    server_tls.use_certificate_chain_file(cert.cert.string());
    server_tls.use_private_key_file(cert.key.string(), asio::ssl::context::pem);
    WebSocketOptions options;
    {
        // The test CA is named only while the TLS configuration is built. The variables go out of
        // scope before the connection is made, so the configuration has to hold the CA by then.
        ScopedEnv file("SSL_CERT_FILE", pki.ca_file().string());
        ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
        options.connect.tls = build_tls_client_config();
    }
    auto io = runtime();
    std::string head;
    // The handler uses server_tls and head by reference. Both are declared before the server and
    // so outlive it.
    LoopbackServer server(*io, [&](tcp::socket socket) -> asio::awaitable<void> {
        asio::ssl::stream<tcp::socket> tls(std::move(socket), server_tls);
        // as_tuple hands errors back as values, so a failed TLS handshake ends this coroutine
        // quietly and shows up in the client's result instead of as an exception.
        auto [ec] =
            co_await tls.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        std::string data;
        auto [read_error, n] = co_await asio::async_read_until(tls, asio::dynamic_buffer(data), "\r\n\r\n",
                                                               asio::as_tuple(asio::use_awaitable));
        if (read_error) co_return;
        // The read may take in more than the head; n counts the bytes up to and including the
        // blank line.
        head = data.substr(0, n);
        const std::string answer = switching_answer(data);
        co_await asio::async_write(tls, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
        // Closes the TCP socket underneath the TLS stream without a TLS shutdown, so no
        // close_notify is sent.
        tls.next_layer().close();
    });
    const std::string authority = "localhost:" + std::to_string(server.port());
    auto connection =
        run_task(*io, open_websocket(*parse_url("https://" + authority + "/v1/device/ws"), 65536, options));
    ASSERT_TRUE(connection.ok()) << connection.error();
    // Cut before the Connection header, which leaves the request line and Host to compare.
    EXPECT_EQ(head.substr(0, head.find("\r\nConnection")),
              "GET /v1/device/ws HTTP/1.1\r\nHost: " + authority);
    // The lost connection comes back as a message of kind Failed with the error text in its data,
    // not as an exception.
    const WebSocketMessage end = run_to_completion(*io, connection->read());
    EXPECT_EQ(end.kind, WebSocketMessage::Kind::Failed);
    EXPECT_EQ(end.data, "WebSocket protocol error: Connection reset without closing handshake");
}

TEST(WebSocketErrorText, NamedFormsWhateverBeastCallsThem) {
    namespace ws = boost::beast::websocket;
    // The phase decides what an end of stream means: during the handshake it reads "Handshake not
    // finished", on an open connection it is a reset without closing handshake. A truncated TLS
    // stream gets the same text as the latter, while a real connection_reset stays an IO error
    // with the system's suffix.
    const struct {
        boost::system::error_code ec;
        WebSocketPhase phase;
        std::string text;
    } cases[] = {
        {asio::error::eof, WebSocketPhase::Open,
         "WebSocket protocol error: Connection reset without closing handshake"},
        {asio::ssl::error::stream_truncated, WebSocketPhase::Open,
         "WebSocket protocol error: Connection reset without closing handshake"},
        {asio::error::eof, WebSocketPhase::Handshake, "WebSocket protocol error: Handshake not finished"},
        {asio::error::connection_reset, WebSocketPhase::Open,
         "IO error: Connection reset by peer" + os_error_suffix(asio::error::connection_reset)},
        {ws::error::bad_frame_payload, WebSocketPhase::Open,
         "UTF-8 encoding error: invalid UTF-8 in a text message"},
        {ws::error::bad_opcode, WebSocketPhase::Open, "WebSocket protocol error: Encountered invalid opcode"},
    };
    for (const auto &c : cases) EXPECT_EQ(websocket_error_text(c.ec, c.phase), c.text) << c.ec.message();
    // The error code only says that the upgrade was declined, so the HTTP status is passed in as a
    // third argument: 503 gives "503 Service Unavailable".
    EXPECT_EQ(websocket_error_text(ws::error::upgrade_declined, WebSocketPhase::Handshake, 503),
              "HTTP error: 503 Service Unavailable");
    // The actual size comes first and the limit second.
    EXPECT_EQ(message_too_long_text(65537, 65536), "Space limit exceeded: Message too long: 65537 > 65536");
}

}  // namespace
