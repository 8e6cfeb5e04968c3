// The CONNECT exchange against a scripted proxy on 127.0.0.1.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/open_stream.hpp"
#include "support/net_peers.hpp"
#include "util/runtime.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;

namespace {

struct ProxyRecord {
    std::string head;   // the CONNECT request as received
    std::string after;  // bytes the client sent after it, until it closed
    bool closed = false;
};

// Answers every CONNECT with `reply`; closes after it unless `keep_open`.
LoopbackServer::Session scripted_proxy(const std::shared_ptr<ProxyRecord> &record, const std::string &reply,
                                       bool keep_open) {
    return [record, reply, keep_open](tcp::socket socket) -> asio::awaitable<void> {
        record->head = co_await read_head(socket);
        co_await write_all(socket, reply);
        if (!keep_open) co_return;
        char buf[256];
        while (true) {
            auto [ec, n] =
                co_await socket.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
            if (ec) break;
            record->after.append(buf, n);
        }
        record->closed = true;
    };
}

Result<NetStream> open(asio::io_context &io, const std::string &url) {
    return run_task(io, open_stream(*parse_url(url)));
}

std::string proxy_value(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

TEST(ProxyTunnel, ReplyHeads) {
    struct Case {
        const char *name;
        std::string reply;
        const char *error;  // nullptr: the tunnel stands
    };
    const Case cases[] = {
        {"established", "HTTP/1.1 200 Connection established\r\n\r\n", nullptr},
        {"http/1.0", "HTTP/1.0 200 OK\r\nProxy-Agent: x\r\n\r\n", nullptr},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", "proxy refused the connection: HTTP/1.1 204 No Content"},
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
         "proxy refused the connection: HTTP/1.1 407 Proxy Authentication Required"},
        {"200 as text", "HTTP/1.1 2000 OK\r\n\r\n", "proxy refused the connection: HTTP/1.1 2000 OK"},
        {"invalid utf-8", "HTTP/1.1 403 \xff\r\n\r\n",
         "proxy refused the connection: HTTP/1.1 403 \xef\xbf\xbd"},
        {"closed after status line", "HTTP/1.1 200 OK\r\n", "proxy closed the connection"},
        {"closed at once", "", "proxy closed the connection"},
        {"9000 bytes", "HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a'), "proxy closed the connection"},
        {"8193 bytes", "HTTP/1.1 200 OK\r\nX: " + std::string(8193 - 24, 'a') + "\r\n\r\n", nullptr},
        {"8194 bytes", "HTTP/1.1 200 OK\r\nX: " + std::string(8194 - 24, 'a') + "\r\n\r\n",
         "proxy closed the connection"},
    };
    ASSERT_EQ(cases[9].reply.size(), 8193u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto io = runtime();
        auto record = std::make_shared<ProxyRecord>();
        LoopbackServer proxy(*io, scripted_proxy(record, c.reply, false));
        ProxyEnvironment env({{"HTTP_PROXY", proxy_value(proxy.port()).c_str()}});
        const auto r = open(*io, "http://example.com:8080/x");
        EXPECT_EQ(record->head, "CONNECT example.com:8080 HTTP/1.1\r\nHost: example.com:8080\r\n\r\n");
        if (c.error == nullptr) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(ProxyTunnel, BytesAfterTheHeadStayOnTheStream) {
    auto io = runtime();
    auto record = std::make_shared<ProxyRecord>();
    LoopbackServer proxy(*io, scripted_proxy(record, "HTTP/1.1 200 OK\r\n\r\nfirst bytes", true));
    ProxyEnvironment env({{"HTTP_PROXY", proxy_value(proxy.port()).c_str()}});
    const std::string got = run_to_completion(*io, []() -> asio::awaitable<std::string> {
        auto stream = co_await open_stream(*parse_url("ws://example.com/"));
        if (!stream) co_return stream.error();
        std::string data(11, '\0');
        co_await asio::async_read(*stream, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
        co_return data;
    }());
    EXPECT_EQ(got, "first bytes");
    EXPECT_EQ(record->head, "CONNECT example.com:80 HTTP/1.1\r\nHost: example.com:80\r\n\r\n");
}

TEST(ProxyTunnel, CredentialsAndTargetText) {
    struct Case {
        const char *proxy_prefix;  // before 127.0.0.1:port
        const char *target;
        std::string head;
    };
    const Case cases[] = {
        {"http://us%40er:p+w@", "https://example.com/",
         "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"
         "Proxy-Authorization: Basic dXNAZXI6cCB3\r\n\r\n"},
        {"", "https://[2001:db8::1]:8443/",
         "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\n\r\n"},
        {"http://", "wss://Example.com/",
         "CONNECT Example.com:443 HTTP/1.1\r\nHost: Example.com:443\r\n\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        auto io = runtime();
        auto record = std::make_shared<ProxyRecord>();
        LoopbackServer proxy(*io, scripted_proxy(record, "HTTP/1.1 403 Forbidden\r\n\r\n", false));
        ProxyEnvironment env({{"HTTPS_PROXY", (c.proxy_prefix + proxy_value(proxy.port())).c_str()}});
        const auto r = open(*io, c.target);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "proxy refused the connection: HTTP/1.1 403 Forbidden");
        EXPECT_EQ(record->head, c.head);
    }
}

TEST(ProxyTunnel, BadTlsHostNameFailsBeforeAnyTlsByte) {
    auto io = runtime();
    auto record = std::make_shared<ProxyRecord>();
    LoopbackServer proxy(*io, scripted_proxy(record, "HTTP/1.1 200 Connection established\r\n\r\n", true));
    ProxyEnvironment env({{"HTTPS_PROXY", proxy_value(proxy.port()).c_str()}});
    const auto r = open(*io, "https://bad host/");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "bad host name \"bad host\"");
    EXPECT_EQ(record->head, "CONNECT bad host:443 HTTP/1.1\r\nHost: bad host:443\r\n\r\n");
    ASSERT_TRUE(run_until(*io, [&] { return record->closed; }));
    EXPECT_EQ(record->after, "");
}

TEST(ProxyTunnel, ConnectionFailures) {
    const std::string closed_port = std::to_string(free_loopback_port());
    struct Case {
        std::vector<std::pair<const char *, std::string>> env;
        std::string target;
        std::string error;
    };
    const Case cases[] = {
        {{{"HTTPS_PROXY", "127.0.0.1:" + closed_port}},
         "https://example.com/",
         "proxy 127.0.0.1:" + closed_port + ": Connection refused" +
             os_error_suffix(asio::error::connection_refused)},
        {{{"HTTPS_PROXY", "https://u:pw@127.0.0.1:" + closed_port}},
         "https://example.com/",
         "proxy 127.0.0.1:" + closed_port + ": Connection refused" +
             os_error_suffix(asio::error::connection_refused)},
        {{{"HTTPS_PROXY", "socks5://u:pw@proxy:1080"}},
         "https://example.com/",
         "server must be http(s), got \"socks5://proxy:1080\""},
        {{{"HTTPS_PROXY", "u:pw@proxy:99x"}}, "https://example.com/", "bad port in \"http://proxy:99x\""},
        {{{"HTTPS_PROXY", "127.0.0.1:1"}},
         "http://127.0.0.1:" + closed_port + "/",
         "127.0.0.1:" + closed_port + ": Connection refused" +
             os_error_suffix(asio::error::connection_refused)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        auto io = runtime();
        ProxyEnvironment env;
        std::vector<std::unique_ptr<ScopedEnv>> set;
        for (const auto &[name, value] : c.env) set.push_back(std::make_unique<ScopedEnv>(name, value));
        const auto r = open(*io, c.target);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}
