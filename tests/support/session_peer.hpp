#pragma once
// A scriptable WebSocket server on 127.0.0.1 for the device-session tests: each accepted
// connection runs the test's script against a SessionPeer, the server's side of it.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/signing_key.hpp"
#include "support/net_peers.hpp"

namespace sorvendale::testing {

namespace websocket = boost::beast::websocket;

class SessionPeer {
public:
    using Ws = websocket::stream<tcp::socket>;
    explicit SessionPeer(tcp::socket socket);
    SessionPeer(const SessionPeer &) = delete;
    SessionPeer &operator=(const SessionPeer &) = delete;

    Ws &ws() { return ws_; }
    tcp::socket &socket() { return ws_.next_layer(); }

    // Reads the upgrade request (kept byte for byte in `request`) and accepts it.
    asio::awaitable<bool> accept();
    const std::string &request() const { return request_; }

    asio::awaitable<bool> send_text(std::string text);
    asio::awaitable<bool> send_binary(std::string bytes);
    asio::awaitable<bool> send_json(const nlohmann::json &frame) { return send_text(frame.dump()); }

    // The next message; nothing once the connection ended (`last_error` says how).
    asio::awaitable<std::optional<std::string>> read_message();
    // Reads until a frame of `type` arrives, skipping the others (pings, pongs...).
    asio::awaitable<std::optional<nlohmann::json>> read_frame(std::string_view type);

    // Sends a challenge and reads the "hello" that answers it; nothing when none came.
    asio::awaitable<std::optional<nlohmann::json>> challenge(std::string nonce);
    // challenge, then "ready"; true when the hello's signature verifies for `device_id`.
    asio::awaitable<bool> challenge_and_ready(const SigningKey &key, const std::string &device_id);

    asio::awaitable<void> close(websocket::close_reason reason);
    // Ends the TCP connection without a Close: a FIN, or with `reset` an RST.
    void drop(bool reset = false);

    boost::system::error_code last_error;
    // The client's Close as it arrived (the connection may be gone before Beast's answer to it).
    std::optional<websocket::close_reason> client_close;

private:
    Ws ws_;
    std::string request_;
};

// True when `signature` (Base64) is the device key's signature of the challenge text of `nonce`.
bool hello_signature_valid(const SigningKey &key, const nlohmann::json &hello, const std::string &nonce,
                           const std::string &device_id);

class SessionServer {
public:
    using Script = std::function<asio::awaitable<void>(SessionPeer &)>;
    SessionServer(asio::io_context &io, Script script);
    std::uint16_t port() const { return server_.port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    int connections() const { return *connections_; }

private:
    std::shared_ptr<int> connections_ = std::make_shared<int>(0);
    LoopbackServer server_;
};

}  // namespace sorvendale::testing
