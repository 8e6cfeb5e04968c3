/*
 * Plays the server's side of a device session over WebSocket. SessionServer counts each connection
 * and starts a coroutine that owns the peer and runs the test's script on it. A script calls
 * accept() first, then sends and reads messages, usually starting with the challenge, whose signed
 * "hello" is checked against the device key. Network failures of the asynchronous steps come back
 * as false or nothing, with the cause in `last_error`.
 */
#include "support/session_peer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "protocol/base64.hpp"
#include "support/key_check.hpp"

namespace sorvendale::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
// Makes awaited operations return their error code as a value instead of throwing it.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A free function, so that the coroutine owns everything it uses.
asio::awaitable<void> serve(tcp::socket socket, SessionServer::Script script) {
    // The peer lives in this coroutine's frame, so the script may use the reference until it
    // returns; after that the connection is destroyed.
    SessionPeer peer(std::move(socket));
    co_await script(peer);
}

}  // namespace

SessionPeer::SessionPeer(tcp::socket socket) : ws_(std::move(socket)) {
    // A long message goes out as one frame unless a test asks otherwise.
    ws_.auto_fragment(false);
    // Zero lifts Beast's size limit on incoming messages.
    ws_.read_message_max(0);
    // Beast runs this while a read or close is in progress, so a script that does neither never
    // sees `client_close` filled. The captured `this` needs the peer to stay in place.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) client_close = ws_.reason();
    });
}

asio::awaitable<bool> SessionPeer::accept() {
    // The head is read from the bare socket to keep its exact bytes; the WebSocket stream then
    // accepts the request parsed from them and reads none itself.
    request_ = co_await read_head(socket());
    if (request_.empty()) co_return false;
    http::request_parser<http::empty_body> parser;
    parser.put(asio::buffer(request_), last_error);
    if (last_error || !parser.is_header_done()) co_return false;
    auto [ec] = co_await ws_.async_accept(parser.get(), use_tuple);
    last_error = ec;
    co_return !ec;
}

asio::awaitable<bool> SessionPeer::send_text(std::string text) {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), use_tuple);
    last_error = ec;
    co_return !ec;
}

asio::awaitable<bool> SessionPeer::send_binary(std::string bytes) {
    ws_.binary(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(bytes), use_tuple);
    // Text mode is put back for writes that go straight through ws().
    ws_.text(true);
    last_error = ec;
    co_return !ec;
}

asio::awaitable<std::optional<std::string>> SessionPeer::read_message() {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_.async_read(buffer, use_tuple);
    last_error = ec;
    if (ec) co_return std::nullopt;
    co_return beast::buffers_to_string(buffer.data());
}

asio::awaitable<std::optional<nlohmann::json>> SessionPeer::read_frame(std::string_view type) {
    for (;;) {
        auto text = co_await read_message();
        if (!text) co_return std::nullopt;
        // With exceptions off, malformed JSON gives a discarded value, which is no object and is
        // skipped like a frame of another type.
        auto frame = nlohmann::json::parse(*text, nullptr, false);
        if (frame.is_object() && frame.value("type", "") == type) co_return frame;
    }
}

asio::awaitable<std::optional<nlohmann::json>> SessionPeer::challenge(std::string nonce) {
    nlohmann::json frame = nlohmann::json::object();
    frame["type"] = "challenge";
    frame["nonce"] = nonce;
    if (!co_await send_json(frame)) co_return std::nullopt;
    co_return co_await read_frame("hello");
}

asio::awaitable<bool> SessionPeer::challenge_and_ready(const SigningKey &key, const std::string &device_id) {
    // The nonce comes from the peer's address and lies between "n-0" and "n-9972"; address 20000
    // gives "n-54".
    const std::string nonce = "n-" + std::to_string(reinterpret_cast<std::uintptr_t>(this) % 9973);
    auto hello = co_await challenge(nonce);
    // On a bad signature no "ready" is sent and the connection stays open for the script to deal
    // with.
    if (!hello || !hello_signature_valid(key, *hello, nonce, device_id)) co_return false;
    co_return co_await send_text(R"({"type":"ready"})");
}

asio::awaitable<void> SessionPeer::close(websocket::close_reason reason) {
    auto [ec] = co_await ws_.async_close(reason, use_tuple);
    last_error = ec;
}

void SessionPeer::drop(bool reset) {
    boost::system::error_code ec;
    // A zero linger time makes the close discard unsent data and reset the connection.
    if (reset) socket().set_option(asio::socket_base::linger(true, 0), ec);
    socket().close(ec);
}

bool hello_signature_valid(const SigningKey &key, const nlohmann::json &hello, const std::string &nonce,
                           const std::string &device_id) {
    if (!hello.contains("signature") || !hello["signature"].is_string()) return false;
    auto der = base64_decode(hello["signature"].get<std::string>());
    if (!der) return false;
    // The signed text joins three parts with bars, as in "sorvendale-challenge-v1|n-54|d1" for
    // device "d1". Both nonce and device id come from the caller, so a hello cannot choose them.
    return verify_p256(public_key_spki(key), "sorvendale-challenge-v1|" + nonce + "|" + device_id, *der);
}

// The handler shares ownership of the counter, which is declared before `server_` and so exists
// when the lambda copies it. A connection counts before its handshake, even if that fails, and
// gets its own copy of the script.
SessionServer::SessionServer(asio::io_context &io, Script script)
    : server_(io, [script = std::move(script), connections = connections_](tcp::socket socket) {
          ++*connections;
          return serve(std::move(socket), script);
      }) {}

}  // namespace sorvendale::testing
