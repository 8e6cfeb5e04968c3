// TLS sessions against a Python TLS server with a CA made by the test.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "net/http_client.hpp"
#include "net/open_stream.hpp"
#include "net/public_roots.hpp"
#include "net/tls_config.hpp"
#include "support/net_peers.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<const TlsClientConfig> config_with(std::optional<std::string> file,
                                                   std::optional<std::string> dir) {
    ScopedEnv f("SSL_CERT_FILE", std::move(file));
    ScopedEnv d("SSL_CERT_DIR", std::move(dir));
    return build_tls_client_config();
}

class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new TestPki();
        other_pki_ = new TestPki("Another Test CA");
        by_name_ = new TestPki::Issued(pki_->issue({"localhost"}));
        by_ip_ = new TestPki::Issued(pki_->issue({}, {"127.0.0.1"}));
    }
    static void TearDownTestSuite() {
        delete by_ip_;
        delete by_name_;
        delete other_pki_;
        delete pki_;
    }

    Result<HttpResponse> get(const std::string &url, std::shared_ptr<const TlsClientConfig> config) {
        HttpOptions options;
        options.connect.tls = std::move(config);
        return run_task(*io_, http_request("GET", url, {}, "", 4096, options));
    }

    static TestPki *pki_, *other_pki_;
    static TestPki::Issued *by_name_, *by_ip_;
    ProxyEnvironment no_proxy_;
    std::unique_ptr<asio::io_context> io_ = runtime();
};

TestPki *Tls::pki_ = nullptr;
TestPki *Tls::other_pki_ = nullptr;
TestPki::Issued *Tls::by_name_ = nullptr;
TestPki::Issued *Tls::by_ip_ = nullptr;

}  // namespace

TEST_F(Tls, VerifiesDnsNameWithSniAndAlpn) {
    PythonTlsServer server(*by_name_, "127.0.0.1", {"h2", "http/1.1"});
    const auto r = get("https://localhost:" + std::to_string(server.port()) + "/",
                       config_with(pki_->ca_file().string(), std::nullopt));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    const auto seen = nlohmann::json::parse(r->body);
    EXPECT_EQ(seen["sni"], "localhost");
    EXPECT_EQ(seen["alpn"], "http/1.1");  // h2 is not offered
    EXPECT_TRUE(seen["version"] == "TLSv1.3" || seen["version"] == "TLSv1.2") << seen["version"];
}

TEST_F(Tls, VerifiesIpAddressWithoutSni) {
    PythonTlsServer server(*by_ip_);
    const auto r = get("https://127.0.0.1:" + std::to_string(server.port()) + "/",
                       config_with(pki_->ca_file().string(), {}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(nlohmann::json::parse(r->body)["sni"].is_null());
}

TEST_F(Tls, CertificateDirectoryList) {
    TempDir dir;
    std::filesystem::copy_file(pki_->ca_file(), dir / "ca.pem");
    write_file(dir / "junk.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    std::filesystem::create_directory(dir / "sub");
    // A list in the form of PATH: ";" between entries where "\\" separates directories, else ":".
    const std::string sep = std::filesystem::path::preferred_separator == '\\' ? ";" : ":";
    const auto config = config_with(std::nullopt, "/nonexistent" + sep + dir.path().string() + sep);
    EXPECT_EQ(config->root_count(), public_root_pems().size() + 1);
    PythonTlsServer server(*by_ip_);
    const auto r = get("https://127.0.0.1:" + std::to_string(server.port()) + "/", config);
    EXPECT_TRUE(r.ok()) << r.error();
}

TEST_F(Tls, VerificationFailures) {
    PythonTlsServer named(*by_name_);
    PythonTlsServer numbered(*by_ip_);
    const auto trusted = config_with(pki_->ca_file().string(), std::nullopt);
    struct Case {
        std::string url;
        std::shared_ptr<const TlsClientConfig> config;
        std::string error;
    };
    const std::string named_port = std::to_string(named.port()), ip_port = std::to_string(numbered.port());
    const Case cases[] = {
        {"https://localhost:" + named_port + "/", config_with(other_pki_->ca_file().string(), std::nullopt),
         "localhost:" + named_port + ": certificate verify failed: unable to get local issuer certificate"},
        {"https://localhost:" + named_port + "/", config_with("", std::nullopt),
         "localhost:" + named_port + ": certificate verify failed: unable to get local issuer certificate"},
        {"https://127.0.0.1:" + named_port + "/", trusted,
         "127.0.0.1:" + named_port + ": certificate verify failed: IP address mismatch"},
        {"https://localhost:" + ip_port + "/", trusted,
         "localhost:" + ip_port + ": certificate verify failed: hostname mismatch"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const auto r = get(c.url, c.config);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST_F(Tls, HandshakeTimeOutAgainstSilentServer) {
    LoopbackServer silent(*io_,
                          [](tcp::socket socket) -> asio::awaitable<void> { co_await wait_closed(socket); });
    ConnectOptions options;
    options.tls = config_with(pki_->ca_file().string(), std::nullopt);
    options.tls_handshake_limit = 200ms;
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_task(
        *io_, open_stream(*parse_url("https://127.0.0.1:" + std::to_string(silent.port())), options));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "127.0.0.1:" + std::to_string(silent.port()) + ": TLS handshake timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(Tls, PeerClosingDuringHandshake) {
    ConnectOptions options;
    options.tls = config_with(pki_->ca_file().string(), std::nullopt);
    LoopbackServer closer(*io_, [](tcp::socket socket) -> asio::awaitable<void> {
        char hello[16384];
        co_await socket.async_read_some(asio::buffer(hello), asio::use_awaitable);
        socket.shutdown(tcp::socket::shutdown_send);
        co_await wait_closed(socket);
    });
    const std::string authority = "127.0.0.1:" + std::to_string(closer.port());
    const auto r = run_task(*io_, open_stream(*parse_url("https://" + authority), options));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), authority + ": stream truncated");
}

TEST(TlsClientConfig, BuiltOncePerProcessFromAnyThread) {
    std::vector<std::shared_ptr<const TlsClientConfig>> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = tls_client_config(); });
    for (auto &t : threads) t.join();
    for (const auto &c : seen) EXPECT_EQ(c, seen.front());
    EXPECT_EQ(tls_client_config(), seen.front());
    EXPECT_GE(seen.front()->root_count(), public_root_pems().size());
}

TEST(PublicRoots, EveryEntryIsOneCertificate) {
    EXPECT_GT(public_root_pems().size(), 100u);
    const auto config = config_with("", std::nullopt);  // the built-in set alone
    EXPECT_EQ(config->root_count(), public_root_pems().size());
}
