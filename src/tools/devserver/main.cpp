// sorvendale-devserver: a stand-in for the Sorvendale server on this computer, for tests and
// demos. It pairs devices, runs their WebSocket sessions, and takes texts to send from an admin
// endpoint. Everything lives in memory and ends with the process. Loopback addresses only.
//
// Usage:
//   sorvendale-devserver [--listen 127.0.0.1:PORT] [--admin-listen 127.0.0.1:PORT]
//                        [--code CODE]... [--tls-cert FILE --tls-key FILE]
// PORT 0 (the default for both) picks a free port. The first line on standard output names
// both addresses:
//   devserver listening on http://127.0.0.1:PORT admin http://127.0.0.1:PORT2
// (https:// for the device side when --tls-cert and --tls-key, PEM files, are given).
// After it, one line per event: "pairing code CODE", "pair STATUS {answer}", "session N
// opened", "<- DEVICE TEXT" for every message received, "-> DEVICE TEXT" for every message
// sent, "queued for DEVICE TEXT", "revoked DEVICE", "session N (DEVICE) ended: {how}". A
// session is named "session N" until its "hello" is verified. SIGINT or SIGTERM ends it.
//
// Device side (what the Bridge talks to):
//   POST /v1/device/pair   JSON {"code", "public_key" (Base64 SPKI of a P-256 key), "name",
//                          "platform", ...}. 201 {"device_id","account_id"}; 400 {"message"}
//                          for a malformed body or key and for an unknown code ("invalid
//                          pairing code"); 409 {"message":"pairing code already used"}.
//                          Codes are compared byte for byte with what the Bridge sends, which
//                          is the normalised form (upper case, no spaces or hyphens, 1 for I
//                          and L, 0 for O).
//   GET /v1/device/ws      WebSocket. The server sends {"type":"challenge","nonce":...} with a
//                          fresh nonce, and checks the "hello" signature (Base64 DER ECDSA
//                          P-256 SHA-256 of "sorvendale-challenge-v1|" NONCE "|" DEVICE_ID)
//                          with the key from pairing: unknown device or a bad signature close
//                          the session with code 1008; a revoked device gets an "error" frame
//                          with code "device_revoked"; otherwise {"type":"ready"}, then any
//                          commands queued for the device. A "ping" frame is answered with
//                          {"type":"pong"}. A newer verified session of the same device closes
//                          the older one (1000).
//
// Admin side (plain HTTP). Parameters come from the query string and from the body, a JSON
// object or a form (application/x-www-form-urlencoded); the body's win. "device" is optional
// everywhere: without it the device whose session was ready last is meant, else the device
// paired last. Answers are JSON; a refusal is {"message"} with 400 (bad parameter), 404
// (unknown device or endpoint) or 409 (device not connected).
//   POST /admin/codes    [code]: registers that code, or a fresh random one. 201 {"code"}.
//   POST /admin/send     to, body, [id] (default "cmd_" and random hex), [approval],
//                        [expires_at] (Unix seconds), [command] (default "sms.send"),
//                        [device]: an "sms.send" command frame. Sent at once when the device
//                        is ready, else kept until its next "ready".
//                        200 {"id","device_id","sent" (false: kept),"frame"}.
//   POST /admin/raw      text, [binary] (true/1), [device]: sends the text as it is, as a text
//                        (or binary) message.
//   POST /admin/ping     [device]: sends {"type":"ping"}.
//   POST /admin/error    [code], [message], [device]: sends an "error" frame.
//   POST /admin/close    [code] (1000-1003, 1007-1014, 3000-4999), [reason] (up to 123 bytes,
//                        needs a code), [device]: a Close message, without a code when none.
//   POST /admin/drop     [device]: drops the TCP connection without a Close message.
//   POST /admin/revoke   [device]: marks the device removed; sends the "device_revoked" error
//                        frame now when connected, and at every later "hello".
//   The five session actions answer 200 {"device_id","session"}.
//   GET  /admin/devices  {"devices":[{"device_id","account_id","name","platform","public_key",
//                        "revoked","connected","ready","session","sessions","pending"}]}.
//   GET  /admin/frames   [device], [after] (a seq), [type] (frame type): what devices sent, in
//                        order: {"frames":[...],"last":SEQ}. Each entry has "seq", "session",
//                        "device_id" (of every entry of a session once its hello verified) and
//                        "kind": "open" with the upgrade request's "target" and "headers"
//                        ([name, value] pairs as received); "text" or "binary" with "text" and
//                        "frame" (the parsed JSON, or null) and for a "hello" "verified";
//                        "close" with "by" ("device" or "server"), "code" (null without one)
//                        and "reason"; "end" with "reason" when the connection ended otherwise.
//   GET  /admin/pairings {"pairings":[{"body","user_agent","content_type","status","answer",
//                        "device_id"}]}: every pairing request as received.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "output.hpp"
#include "servers.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Options {
    std::string listen = "127.0.0.1:0";
    std::string admin_listen = "127.0.0.1:0";
    std::vector<std::string> codes;
    std::string tls_cert;
    std::string tls_key;
};

constexpr const char *k_usage =
    "usage: sorvendale-devserver [--listen 127.0.0.1:PORT] [--admin-listen 127.0.0.1:PORT]\n"
    "                            [--code CODE]... [--tls-cert FILE --tls-key FILE]\n";

[[noreturn]] void usage_error(const std::string &message) {
    std::fprintf(stderr, "sorvendale-devserver: %s\n%s", message.c_str(), k_usage);
    std::exit(2);
}

Options parse_options(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::fputs(k_usage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc)
            usage_error(flag == "--listen" || flag == "--admin-listen" || flag == "--code" ||
                                flag == "--tls-cert" || flag == "--tls-key"
                            ? flag + " needs a value"
                            : "unknown argument " + flag);
        const std::string value = argv[++i];
        if (flag == "--listen") {
            options.listen = value;
        } else if (flag == "--admin-listen") {
            options.admin_listen = value;
        } else if (flag == "--code") {
            if (value.empty()) usage_error("--code must not be empty");
            options.codes.push_back(value);
        } else if (flag == "--tls-cert") {
            options.tls_cert = value;
        } else if (flag == "--tls-key") {
            options.tls_key = value;
        } else {
            usage_error("unknown argument " + flag);
        }
    }
    if (options.tls_cert.empty() != options.tls_key.empty())
        usage_error("--tls-cert and --tls-key go together");
    return options;
}

// HOST:PORT, or [HOST]:PORT for IPv6, on a loopback address only.
tcp::endpoint parse_endpoint(const std::string &flag, const std::string &text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) usage_error(flag + " needs HOST:PORT, got " + text);
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) usage_error(flag + ": bad address " + host);
    if (!address.is_loopback()) usage_error(flag + ": only loopback addresses are served, got " + host);
    const std::string port_text = text.substr(colon + 1);
    char *end = nullptr;
    const long port = std::strtol(port_text.c_str(), &end, 10);
    if (port_text.empty() || *end != '\0' || port < 0 || port > 65535)
        usage_error(flag + ": bad port " + port_text);
    return {address, static_cast<unsigned short>(port)};
}

tcp::acceptor listen_on(asio::io_context &io, const std::string &flag, const std::string &text) {
    const tcp::endpoint endpoint = parse_endpoint(flag, text);
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "sorvendale-devserver: listen %s: %s\n", text.c_str(), ec.message().c_str());
        std::exit(1);
    }
    return acceptor;
}

std::string url_of(const std::string &scheme, const tcp::acceptor &acceptor) {
    const auto endpoint = acceptor.local_endpoint();
    const std::string host = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                        : endpoint.address().to_string();
    return scheme + "://" + host + ":" + std::to_string(endpoint.port());
}

}  // namespace

int main(int argc, char **argv) {
    const Options options = parse_options(argc, argv);
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    asio::io_context io(1);

    std::optional<asio::ssl::context> tls;
    if (!options.tls_cert.empty()) {
        tls.emplace(asio::ssl::context::tls_server);
        boost::system::error_code ec;
        tls->use_certificate_chain_file(options.tls_cert, ec);
        if (!ec) tls->use_private_key_file(options.tls_key, asio::ssl::context::pem, ec);
        if (ec) {
            std::fprintf(stderr, "sorvendale-devserver: TLS certificate or key: %s\n", ec.message().c_str());
            return 1;
        }
    }

    tcp::acceptor devices = listen_on(io, "--listen", options.listen);
    tcp::acceptor admin = listen_on(io, "--admin-listen", options.admin_listen);
    devserver::Registry registry;
    devserver::print_line("devserver listening on " + url_of(tls ? "https" : "http", devices) + " admin " +
                          url_of("http", admin));
    for (const auto &code : options.codes) devserver::print_line("pairing code " + registry.add_code(code));

    asio::co_spawn(io, devserver::serve_devices(std::move(devices), registry, tls ? &*tls : nullptr),
                   asio::detached);
    asio::co_spawn(io, devserver::serve_admin(std::move(admin), registry), asio::detached);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code &, int) { io.stop(); });
    io.run();
    return 0;
}
