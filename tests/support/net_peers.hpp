#pragma once
// Loopback peers for the network tests: in-process servers, a test CA made with the openssl
// program, tinyproxy and a Python TLS server as child processes, and the proxy variables.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/sandbox.hpp"
#include "util/runtime.hpp"

namespace sorvendale::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// Accepts on `address` (an ephemeral port) and runs `session` for each connection on `io`.
class LoopbackServer {
public:
    using Session = std::function<asio::awaitable<void>(tcp::socket)>;
    LoopbackServer(asio::io_context &io, Session session,
                   const asio::ip::address &address = asio::ip::make_address("127.0.0.1"));
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;
    std::uint16_t port() const { return port_; }

private:
    std::shared_ptr<tcp::acceptor> acceptor_;
    std::uint16_t port_ = 0;
};

// Reads up to and including the empty line that ends a head ("" when the peer closed first).
asio::awaitable<std::string> read_head(tcp::socket &socket);
// A head and its content-length body.
asio::awaitable<std::string> read_http_request(tcp::socket &socket);
asio::awaitable<void> write_all(tcp::socket &socket, std::string data);
// Waits until the peer closes (or `socket` is cancelled).
asio::awaitable<void> wait_closed(tcp::socket &socket);

// run_to_completion for results that are not default-constructible (such as Result<T>).
template <class T>
T run_task(asio::io_context &io, asio::awaitable<T> task) {
    auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
        co_return co_await std::move(t);
    };
    return std::move(*run_to_completion(io, wrapped(std::move(task))));
}

// The " (os error N)" that ends the text of a socket error on this system.
inline std::string os_error_suffix(asio::error::basic_errors error) {
    return " (os error " + std::to_string(static_cast<int>(error)) + ")";
}

// Drives `io` until `done` holds; false when `limit` passed first.
bool run_until(asio::io_context &io, const std::function<bool()> &done,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

// A host name from /etc/hosts that resolves to a loopback address but is none of the forms that
// always bypass a proxy (such as Debian's ip6-localhost). Nothing when the machine has none.
struct LoopbackAlias {
    std::string name;
    asio::ip::address address;
};
std::optional<LoopbackAlias> loopback_alias();

// Peer programs (openssl, tinyproxy, python3, the devserver) are programs of the build machine:
// on Windows, under Wine, they run natively beside the test and see its files by their host
// paths.

// The path of a test's file as a peer program names it.
std::string peer_path(const std::filesystem::path &path);

// Runs a peer program (found on PATH) to its end.
ProcessResult run_peer_program(const std::vector<std::string> &argv);

// The hosts file of the system's resolver.
std::filesystem::path hosts_file_path();

// A peer program in the background, stopped (SIGTERM, then SIGKILL) with this object. Output
// goes to `log`.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string> &argv, const std::filesystem::path &log);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess &) = delete;
    BackgroundProcess &operator=(const BackgroundProcess &) = delete;
    bool running();

private:
    int pid_ = -1;
};

// A certificate authority made for the test with the openssl program (EC P-256 keys).
class TestPki {
public:
    explicit TestPki(const std::string &ca_name = "Sorvendale Test CA");
    const std::filesystem::path &ca_file() const { return ca_cert_; }
    struct Issued {
        std::filesystem::path cert;
        std::filesystem::path key;
    };
    // A server certificate for the DNS names and IP addresses.
    Issued issue(const std::vector<std::string> &dns_names, const std::vector<std::string> &ips = {});

private:
    TempDir dir_;
    std::filesystem::path ca_cert_, ca_key_;
    int issued_ = 0;
};

// tinyproxy on a free loopback port, optionally requiring Basic credentials.
class Tinyproxy {
public:
    explicit Tinyproxy(std::optional<std::pair<std::string, std::string>> basic_auth = std::nullopt);
    std::uint16_t port() const { return port_; }
    std::string log() const;

private:
    TempDir dir_;
    std::unique_ptr<BackgroundProcess> process_;
    std::uint16_t port_ = 0;
};

// tests/support/tls_server.py: a TLS server that answers each HTTP request with JSON naming the
// server name indication, the ALPN protocol and the TLS version it saw.
class PythonTlsServer {
public:
    // Listens on `host`; `alpn`: the protocols the server accepts, in its order of preference.
    explicit PythonTlsServer(const TestPki::Issued &cert, const std::string &host = "127.0.0.1",
                             const std::vector<std::string> &alpn = {});
    std::uint16_t port() const { return port_; }

private:
    TempDir dir_;
    std::unique_ptr<BackgroundProcess> process_;
    std::uint16_t port_ = 0;
};

// Clears the six proxy variables and sets the given ones, until the end of the scope.
class ProxyEnvironment {
public:
    using Values = std::initializer_list<std::pair<const char *, const char *>>;
    explicit ProxyEnvironment(Values values = {});

private:
    std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace sorvendale::testing
