// Plain and TLS connections through a real tinyproxy, open and with Basic credentials. The
// target is named by a host name from /etc/hosts that resolves to loopback (loopback forms
// always bypass the proxy).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "support/net_peers.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;

namespace {

class Tinyproxies : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!loopback_alias()) return;
        pki_ = new TestPki();
        cert_ = new TestPki::Issued(pki_->issue({loopback_alias()->name}, {"127.0.0.1"}));
    }
    static void TearDownTestSuite() {
        delete cert_;
        delete pki_;
    }

    void SetUp() override {
        if (!loopback_alias()) GTEST_SKIP() << "/etc/hosts names no loopback address by a non-loopback name";
        alias_ = *loopback_alias();
        ScopedEnv file("SSL_CERT_FILE", pki_->ca_file().string());
        ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
        options_.connect.tls = build_tls_client_config();
    }

    // An HTTP server on the alias's address that answers "plain" and records the request.
    std::unique_ptr<LoopbackServer> plain_server() {
        return std::make_unique<LoopbackServer>(
            *io_,
            [seen = seen_](tcp::socket socket) -> asio::awaitable<void> {
                *seen = co_await read_http_request(socket);
                co_await write_all(socket, "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nplain");
            },
            alias_.address);
    }

    Result<HttpResponse> get(const std::string &url) {
        return run_task(*io_, http_request("GET", url, {}, "", 4096, options_));
    }

    std::string url(const char *scheme, std::uint16_t port) {
        return std::string(scheme) + "://" + alias_.name + ":" + std::to_string(port) + "/";
    }

    static TestPki *pki_;
    static TestPki::Issued *cert_;
    LoopbackAlias alias_;
    std::unique_ptr<asio::io_context> io_ = runtime();
    HttpOptions options_;
    std::shared_ptr<std::string> seen_ = std::make_shared<std::string>();
};

TestPki *Tinyproxies::pki_ = nullptr;
TestPki::Issued *Tinyproxies::cert_ = nullptr;

std::string at(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

TEST_F(Tinyproxies, OpenProxyCarriesPlainAndTls) {
    Tinyproxy proxy;
    auto plain = plain_server();
    PythonTlsServer secure(*cert_, alias_.address.to_string(), {"http/1.1"});
    ProxyEnvironment env(
        {{"HTTP_PROXY", at(proxy.port()).c_str()}, {"HTTPS_PROXY", at(proxy.port()).c_str()}});

    const auto r = get(url("http", plain->port()));
    ASSERT_TRUE(r.ok()) << r.error() << "\n" << proxy.log();
    EXPECT_EQ(r->body, "plain");
    EXPECT_NE(seen_->find("\r\nhost: " + alias_.name + ":" + std::to_string(plain->port()) + "\r\n"),
              std::string::npos);

    const auto s = get(url("https", secure.port()));
    ASSERT_TRUE(s.ok()) << s.error() << "\n" << proxy.log();
    const auto seen = nlohmann::json::parse(s->body);
    EXPECT_EQ(seen["sni"], alias_.name);
    EXPECT_EQ(seen["alpn"], "http/1.1");

    const std::string log = proxy.log();
    EXPECT_NE(log.find("CONNECT " + alias_.name + ":" + std::to_string(plain->port())), std::string::npos)
        << log;
    EXPECT_NE(log.find("CONNECT " + alias_.name + ":" + std::to_string(secure.port())), std::string::npos)
        << log;
}

TEST_F(Tinyproxies, BasicCredentials) {
    Tinyproxy proxy(std::make_pair("bridge", "s3cret"));
    auto plain = plain_server();
    PythonTlsServer secure(*cert_, alias_.address.to_string());
    const std::string good = "http://bridge:s3%63ret@" + at(proxy.port());  // %63 is "c"
    {
        ProxyEnvironment env({{"HTTP_PROXY", good.c_str()}, {"HTTPS_PROXY", good.c_str()}});
        const auto r = get(url("http", plain->port()));
        ASSERT_TRUE(r.ok()) << r.error() << "\n" << proxy.log();
        EXPECT_EQ(r->body, "plain");
        const auto s = get(url("https", secure.port()));
        ASSERT_TRUE(s.ok()) << s.error() << "\n" << proxy.log();
        EXPECT_EQ(s->status, 200);
    }
    const std::pair<std::string, const char *> refused[] = {
        {"http://bridge:wrong@" + at(proxy.port()),
         "proxy refused the connection: HTTP/1.0 401 Unauthorized"},
        {at(proxy.port()), "proxy refused the connection: HTTP/1.0 407 Proxy Authentication Required"},
    };
    for (const auto &[value, error] : refused) {
        SCOPED_TRACE(value);
        ProxyEnvironment env({{"HTTPS_PROXY", value.c_str()}});
        const auto s = get(url("https", secure.port()));
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), error);
    }
}

TEST_F(Tinyproxies, LoopbackAndBypassedTargetsGoDirect) {
    Tinyproxy proxy(std::make_pair("bridge", "s3cret"));  // refuses anyone without credentials
    auto plain = plain_server();
    PythonTlsServer secure(*cert_);
    ProxyEnvironment env({{"HTTPS_PROXY", at(proxy.port()).c_str()},
                          {"HTTP_PROXY", at(proxy.port()).c_str()},
                          {"NO_PROXY", (" other.example, " + alias_.name + ":1").c_str()}});
    const auto s = get("https://127.0.0.1:" + std::to_string(secure.port()) + "/");
    EXPECT_TRUE(s.ok()) << s.error();
    const auto r = get(url("http", plain->port()));
    EXPECT_TRUE(r.ok()) << r.error();
    const std::string log = proxy.log();
    EXPECT_EQ(log.find("CONNECT 127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(log.find("CONNECT " + alias_.name), std::string::npos) << log;
}
