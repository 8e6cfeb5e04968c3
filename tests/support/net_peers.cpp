/*
 * Gives network tests real peers on loopback addresses, partly as coroutines on the test's
 * io_context and partly as child processes. In-process servers make progress only while that
 * context runs, for example through run_until. The child-process fixtures write their keys,
 * certificates or configuration into a temporary directory, start the program, and return from the
 * constructor only once it is ready, throwing with its log otherwise. Certificates come from
 * TestPki, whose issued paths are handed to the TLS server. In those fixtures the directory is
 * declared before the process, so the process is stopped first.
 */
#include "support/net_peers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "net/host_names.hpp"
#include "net/url.hpp"

namespace sorvendale::testing {
namespace {

using asio::as_tuple;
using asio::use_awaitable;
using namespace std::chrono_literals;

void run_openssl(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = run_peer_program(argv);
    if (r.exit_code != 0) throw std::runtime_error("openssl failed: " + r.err);
}

// Polls every 10 ms and asks once more after the limit, so a condition that turns true during the
// last sleep still counts. A zero limit still gives one check.
template <class Ready>
bool wait_until(std::chrono::milliseconds limit, Ready ready) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return ready();
}

std::vector<asio::ip::address> resolve_all(const std::string &name) {
    std::vector<asio::ip::address> out;
    asio::io_context io;
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    const auto results = resolver.resolve(name, "", ec);
    if (ec) return out;
    for (const auto &entry : results) out.push_back(entry.endpoint().address());
    return out;
}

bool port_open(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    return !ec;
}

// Binds to port 0, so only the address is tested. A hosts file may list a loopback address, such
// as ::1, that this machine has not configured, and a server could not listen there.
bool can_bind(const asio::ip::address &address) {
    asio::io_context io;
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(tcp::endpoint(address, 0).protocol(), ec);
    if (!ec) acceptor.bind(tcp::endpoint(address, 0), ec);
    return !ec;
}

// Collects candidate names from the loopback lines of the hosts file, then returns the first that
// resolves only to loopback addresses and whose first address can be bound.
std::optional<LoopbackAlias> find_loopback_alias() {
    std::ifstream hosts(hosts_file_path());
    std::vector<std::string> preferred, others;
    std::string line;
    while (std::getline(hosts, line)) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string address, name;
        if (!(words >> address)) continue;
        boost::system::error_code ec;
        const auto ip = asio::ip::make_address(address, ec);
        if (ec || !ip.is_loopback()) continue;
        while (words >> name) {
            if (is_loopback_host(ascii_lower(name)) || !is_dns_name(name)) continue;
            (name.rfind("ip6-", 0) == 0 ? preferred : others).push_back(name);
        }
    }
    // Names with the ip6- prefix are tried first; within each group the order of the file is kept.
    preferred.insert(preferred.end(), others.begin(), others.end());
    // Every candidate is in /etc/hosts, so resolving it asks no name server.
    for (const auto &name : preferred) {
        const auto addresses = resolve_all(name);
        if (addresses.empty()) continue;
        // One address outside loopback rules the name out, because a client may connect to
        // whichever result it likes.
        bool all_loopback = true;
        for (const auto &a : addresses) all_loopback = all_loopback && a.is_loopback();
        if (all_loopback && can_bind(addresses.front())) return LoopbackAlias{name, addresses.front()};
    }
    return std::nullopt;
}

}  // namespace

// Port 0 lets the system pick a free port, which is read back once the acceptor is listening. The
// accept loop holds its own reference to the acceptor, so the acceptor outlives this object if the
// loop has not yet finished.
LoopbackServer::LoopbackServer(asio::io_context &io, Session session, const asio::ip::address &address)
    : acceptor_(std::make_shared<tcp::acceptor>(io, tcp::endpoint(address, 0))),
      port_(acceptor_->local_endpoint().port()) {
    asio::co_spawn(
        io,
        [acceptor = acceptor_, session = std::move(session)]() -> asio::awaitable<void> {
            while (true) {
                auto [ec, socket] = co_await acceptor->async_accept(as_tuple(use_awaitable));
                // Closing the acceptor in the destructor completes the pending accept with an
                // error, which ends the loop here.
                if (ec) co_return;
                // Sessions are detached, so the loop accepts the next connection at once and
                // several sessions can interleave on the same context.
                asio::co_spawn(acceptor->get_executor(), session(std::move(socket)), asio::detached);
            }
        },
        asio::detached);
}

// Stops accepting only; sessions already started keep running for as long as the context is
// driven.
LoopbackServer::~LoopbackServer() {
    boost::system::error_code ec;
    acceptor_->close(ec);
}

asio::awaitable<std::string> read_head(tcp::socket &socket) {
    std::string data;
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n",
                                                   as_tuple(use_awaitable));
    if (ec) co_return std::string();
    co_return data;  // the peer sends nothing after the head before it is answered
}

// Reads the head, then only the part of the body that did not arrive with it. If reading the head
// fails, the bytes received so far are returned, whereas read_head returns an empty string.
asio::awaitable<std::string> read_http_request(tcp::socket &socket) {
    std::string data;
    auto [ec, head_size] = co_await asio::async_read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n",
                                                           as_tuple(use_awaitable));
    if (ec) co_return data;
    std::size_t length = 0;
    // The lower-case copy serves the header search alone; the returned data keeps its original
    // case.
    const std::string head = ascii_lower(data.substr(0, head_size));
    if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        // The searched text is 17 characters long, counting CR and LF. For "Content-Length: 12",
        // stoul skips the space and stops at the CR, giving 12.
        length = std::stoul(head.substr(at + 17));
    }
    // With a head of 60 bytes, a length of 10 and 64 bytes already read, 6 bytes are still to
    // come.
    if (data.size() < head_size + length) {
        std::string rest(head_size + length - data.size(), '\0');
        co_await asio::async_read(socket, asio::buffer(rest), as_tuple(use_awaitable));
        data += rest;
    }
    co_return data;
}

// Takes the data by value so that the coroutine frame owns the buffer until the write completes.
asio::awaitable<void> write_all(tcp::socket &socket, std::string data) {
    co_await asio::async_write(socket, asio::buffer(data), as_tuple(use_awaitable));
}

asio::awaitable<void> wait_closed(tcp::socket &socket) {
    char buf[512];
    while (true) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), as_tuple(use_awaitable));
        if (ec) co_return;
    }
}

// Tests the condition before the deadline, so a condition that already holds wins even when the
// limit has passed.
bool run_until(asio::io_context &io, const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // A context that ran out of work stays stopped and would run no handlers posted later
        // until it is restarted.
        if (io.stopped()) io.restart();
        // The 10 ms bound brings control back to check the condition and the deadline even when no
        // handler becomes ready.
        io.run_one_for(10ms);
    }
    return true;
}

// The acceptor closes on return, which frees the port for the caller but also for other processes.
std::uint16_t free_loopback_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// The search runs once per process, and its result is kept even when nothing was found.
std::optional<LoopbackAlias> loopback_alias() {
    static const std::optional<LoopbackAlias> alias = find_loopback_alias();
    return alias;
}

// Makes a self-signed root. The -nodes option leaves the key unencrypted, so openssl never asks
// for a passphrase.
TestPki::TestPki(const std::string &ca_name) : ca_cert_(dir_ / "ca.pem"), ca_key_(dir_ / "ca.key") {
    run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 peer_path(ca_key_), "-out", peer_path(ca_cert_), "-days", "2", "-subj", "/CN=" + ca_name,
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
}

// Makes an intermediate authority: its own key and request, signed with the issuer's key. The
// issuer's files are needed only during construction.
TestPki::TestPki(const TestPki &issuer, const std::string &ca_name)
    : ca_cert_(dir_ / "ca.pem"), ca_key_(dir_ / "ca.key") {
    const auto csr = dir_ / "ca.csr", ext = dir_ / "ca.ext";
    // The CA extensions are supplied at signing through this file, as the request carries none.
    write_file(ext.string(), "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
    run_openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 peer_path(ca_key_), "-out", peer_path(csr), "-subj", "/CN=" + ca_name});
    run_openssl({"x509", "-req", "-in", peer_path(csr), "-CA", peer_path(issuer.ca_cert_), "-CAkey",
                 peer_path(issuer.ca_key_), "-CAcreateserial", "-days", "2", "-extfile", peer_path(ext),
                 "-out", peer_path(ca_cert_)});
}

TestPki::Issued TestPki::issue(const std::vector<std::string> &dns_names,
                               const std::vector<std::string> &ips) {
    std::string san = "subjectAltName=";
    for (const auto &n : dns_names) san += (san.back() == '=' ? "DNS:" : ",DNS:") + n;
    for (const auto &ip : ips) san += (san.back() == '=' ? "IP:" : ",IP:") + ip;
    return sign("/CN=" + (dns_names.empty() ? ips.front() : dns_names.front()), san + "\n");
}

// Adds no subjectAltName, so the name appears in the subject alone.
TestPki::Issued TestPki::issue_common_name_only(const std::string &common_name) {
    return sign("/CN=" + common_name, "");
}

TestPki::Issued TestPki::sign(const std::string &subject, const std::string &extensions) {
    // The counter gives each certificate its own files, leaf1, leaf2 and so on, inside the
    // authority's temporary directory.
    const std::string base = (dir_ / ("leaf" + std::to_string(++issued_))).string();
    Issued out{base + ".pem", base + ".key"};
    write_file(base + ".ext", extensions + "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    run_openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 peer_path(out.key), "-out", peer_path(base + ".csr"), "-subj", subject});
    run_openssl({"x509", "-req", "-in", peer_path(base + ".csr"), "-CA", peer_path(ca_cert_), "-CAkey",
                 peer_path(ca_key_), "-CAcreateserial", "-days", "2", "-extfile", peer_path(base + ".ext"),
                 "-out", peer_path(out.cert)});
    return out;
}

Tinyproxy::Tinyproxy(std::optional<std::pair<std::string, std::string>> basic_auth) {
    // The port is chosen before tinyproxy binds it; another process may take it first, so retry.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_loopback_port();
        std::string config = "Port " + std::to_string(port_) +
                             "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\n";
        if (basic_auth) config += "BasicAuth " + basic_auth->first + " " + basic_auth->second + "\n";
        write_file(dir_ / "tinyproxy.conf", config);
        process_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"tinyproxy", "-d", "-c", peer_path(dir_ / "tinyproxy.conf")},
            dir_ / "tinyproxy.log");
        // The wait also ends when tinyproxy exits, which avoids sitting out the full limit. The
        // second running() check matters because an open port may belong to another process that
        // took it first.
        if (wait_until(5000ms, [&] { return port_open(port_) || !process_->running(); }) &&
            process_->running()) {
            return;
        }
        // Stops this attempt's process before the next one picks a new port and rewrites the
        // configuration.
        process_.reset();
    }
    throw std::runtime_error("tinyproxy did not start: " + log());
}

std::string Tinyproxy::log() const { return read_file(dir_ / "tinyproxy.log"); }

PythonTlsServer::PythonTlsServer(const TestPki::Issued &cert, const std::string &host,
                                 const std::vector<std::string> &alpn_list) {
    std::string alpn;
    for (const auto &p : alpn_list) alpn += (alpn.empty() ? "" : ",") + p;
    const auto port_file = dir_ / "port";
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"python3",
                                 std::string(SORVENDALE_SOURCE_DIR) + "/tests/support/tls_server.py",
                                 "--cert", peer_path(cert.cert), "--key", peer_path(cert.key), "--host", host,
                                 "--alpn", alpn, "--port-file", peer_path(port_file)},
        dir_ / "server.log");
    // The port file is the sign of readiness. The wait also ends if the server exits early, so the
    // file's existence is checked again to tell the two cases apart.
    if (!wait_until(10000ms, [&] { return std::filesystem::exists(port_file) || !process_->running(); }) ||
        !std::filesystem::exists(port_file)) {
        throw std::runtime_error("TLS server did not start: " + read_file(dir_ / "server.log"));
    }
    port_ = static_cast<std::uint16_t>(std::stoi(read_file(port_file)));
}

ProxyEnvironment::ProxyEnvironment(Values values) {
    // Both spellings are cleared before the given values are set, so proxy settings of the
    // surrounding environment do not reach the test.
    for (const char *name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
        vars_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    for (const auto &[name, value] : values) vars_.push_back(std::make_unique<ScopedEnv>(name, value));
}

}  // namespace sorvendale::testing
