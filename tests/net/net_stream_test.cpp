// NetStream with Beast: WebSocket handshakes over plain TCP and TLS, and per-operation
// cancellation of its reads.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>

#include "net/open_stream.hpp"
#include "support/net_peers.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;

// lowest_layer_type follows next_layer downwards, so this compiles only while NetStream lets Beast
// reach the TCP socket under it.
static_assert(std::is_same_v<beast::lowest_layer_type<websocket::stream<NetStream>>, tcp::socket>);

namespace {

// Echoes one message, then answers the client's close.
template <class Stream>
asio::awaitable<void> echo_once(websocket::stream<Stream> &ws) {
    // as_tuple hands errors back as values, so a client that breaks off ends the session quietly
    // instead of throwing in the server.
    auto [accept_error] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
    if (accept_error) co_return;
    beast::flat_buffer buffer;
    auto [read_error, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (read_error) co_return;
    co_await ws.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
    // Beast answers a close frame only while a read is in progress; without this one the client's
    // async_close would wait for a reply.
    co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));  // ends with the close
}

// Takes its arguments by value so that the coroutine's frame owns them while it is suspended.
// Failures to open, shake hands or close come back as text that names the stage, which a failed
// comparison then prints. The URL has to be one that parse_url accepts.
asio::awaitable<std::string> websocket_round_trip(std::string url, ConnectOptions options) {
    auto parsed = parse_url(url);
    auto stream = co_await open_stream(*parsed, options);
    if (!stream) co_return "open: " + stream.error();
    websocket::stream<NetStream> ws(std::move(*stream));
    auto [handshake_error] = co_await ws.async_handshake(url_authority(*parsed), parsed->path,
                                                         asio::as_tuple(asio::use_awaitable));
    if (handshake_error) co_return "handshake: " + handshake_error.message();
    // The text depends on the parsed scheme, so the echo also shows which transport was chosen.
    const std::string text = std::string("hello over ") + (parsed->tls ? "tls" : "tcp");
    co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
    auto [close_error] =
        co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
    if (close_error) co_return "close: " + close_error.message();
    co_return beast::buffers_to_string(buffer.data());
}

class NetStreamPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new TestPki();
        cert_ = new TestPki::Issued(pki_->issue({"localhost"}, {"127.0.0.1"}));
    }
    static void TearDownTestSuite() {
        // Deleted in reverse order of creation, as the certificate was issued by `pki_`.
        delete cert_;
        delete pki_;
    }

    NetStreamPeers() : server_tls_(ssl::context::tls_server) {
        server_tls_.use_certificate_chain_file(cert_->cert.string());
        server_tls_.use_private_key_file(cert_->key.string(), ssl::context::pem);
        // OpenSSL keeps this pointer and hands it to select_alpn at each handshake, so the fixture
        // has to outlive the server's sessions.
        SSL_CTX_set_alpn_select_cb(server_tls_.native_handle(), &NetStreamPeers::select_alpn, &offered_alpn_);
        // Both variables last only until the constructor returns, so the client configuration has
        // to be built within it to trust the test authority.
        ScopedEnv file("SSL_CERT_FILE", pki_->ca_file().string());
        ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
        options_.tls = build_tls_client_config();
    }

    // Records the client's ALPN list and takes no protocol.
    static int select_alpn(SSL *, const unsigned char **, unsigned char *, const unsigned char *in,
                           unsigned int inlen, void *arg) {
        // Copied because the list belongs to OpenSSL and is valid only during the callback.
        static_cast<std::string *>(arg)->assign(reinterpret_cast<const char *>(in), inlen);
        // NOACK lets the handshake go on without a chosen protocol.
        return SSL_TLSEXT_ERR_NOACK;
    }

    // Runs `then` on each connection once its TLS handshake has succeeded; after a failed one the
    // session just ends. The lambda holds `this`, so the server must not outlive the fixture.
    LoopbackServer tls_server(const std::function<asio::awaitable<void>(ssl::stream<tcp::socket> &)> &then) {
        return LoopbackServer(*io_, [this, then](tcp::socket socket) -> asio::awaitable<void> {
            ssl::stream<tcp::socket> tls(std::move(socket), server_tls_);
            auto [ec] =
                co_await tls.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
            if (!ec) co_await then(tls);
        });
    }

    static TestPki *pki_;
    static TestPki::Issued *cert_;
    ProxyEnvironment no_proxy_;
    std::unique_ptr<asio::io_context> io_ = runtime();
    ssl::context server_tls_;
    std::string offered_alpn_;
    ConnectOptions options_;
};

TestPki *NetStreamPeers::pki_ = nullptr;
TestPki::Issued *NetStreamPeers::cert_ = nullptr;

}  // namespace

TEST_F(NetStreamPeers, WebSocketOverPlainTcp) {
    LoopbackServer server(*io_, [](tcp::socket socket) -> asio::awaitable<void> {
        // The server side uses a bare socket, so NetStream is under test on the client side alone.
        websocket::stream<tcp::socket> ws(std::move(socket));
        co_await echo_once(ws);
    });
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/v1/device/ws";
    EXPECT_EQ(run_to_completion(*io_, websocket_round_trip(url, options_)), "hello over tcp");
}

TEST_F(NetStreamPeers, WebSocketOverTls) {
    LoopbackServer server(*io_, [this](tcp::socket socket) -> asio::awaitable<void> {
        websocket::stream<ssl::stream<tcp::socket>> ws(std::move(socket), server_tls_);
        // TLS has to be up before echo_once accepts, because the client sends its WebSocket
        // upgrade through it.
        auto [ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::server,
                                                             asio::as_tuple(asio::use_awaitable));
        if (!ec) co_await echo_once(ws);
    });
    const std::string url = "wss://localhost:" + std::to_string(server.port()) + "/v1/device/ws";
    EXPECT_EQ(run_to_completion(*io_, websocket_round_trip(url, options_)), "hello over tls");
    // ALPN entries carry their length in front: 8 for the eight characters of `http/1.1`. Nothing
    // follows, so HTTP/2 is not offered.
    EXPECT_EQ(offered_alpn_, std::string("\x08http/1.1"));
}

// A read on a silent peer, raced against a short time limit, gives way promptly.
TEST_F(NetStreamPeers, ReadsHonourCancellation) {
    LoopbackServer plain(*io_,
                         [](tcp::socket socket) -> asio::awaitable<void> { co_await wait_closed(socket); });
    // Completes the handshake and then only reads, so the client's read has no application data to
    // return.
    LoopbackServer secure = tls_server([](ssl::stream<tcp::socket> &tls) -> asio::awaitable<void> {
        char buf[64];
        co_await tls.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    });
    for (const std::string &url : {"http://127.0.0.1:" + std::to_string(plain.port()),
                                   "https://127.0.0.1:" + std::to_string(secure.port())}) {
        SCOPED_TRACE(url);
        auto stream = run_task(*io_, open_stream(*parse_url(url), options_));
        ASSERT_TRUE(stream.ok()) << stream.error();
        // Index 4 is the `s` of `https` or the colon after `http`.
        EXPECT_EQ(stream->is_tls(), url[4] == 's');
        const auto start = std::chrono::steady_clock::now();
        // with_timeout yields false when the limit wins. The stream is a parameter and not a
        // capture, because the coroutine's frame keeps its parameters but not the closure.
        const bool finished =
            run_to_completion(*io_, with_timeout(100ms, [](NetStream &s) -> asio::awaitable<void> {
                char buf[64];
                co_await s.async_read_some(asio::buffer(buf), asio::use_awaitable);
            }(*stream)));
        EXPECT_FALSE(finished);
        // Cancellation has to end the read itself, through the TLS layer too; the wide bound only
        // rules out a hang.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
}
