// The device side: POST /v1/device/pair and the WebSocket route /v1/device/ws.

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "http_common.hpp"
#include "servers.hpp"

namespace devserver {
namespace {

// Serves plain TCP and TLS streams alike; get_lowest_layer reaches the tcp_stream that holds the
// timer in both cases. Requests are answered in turn until an error, a closing answer or a
// WebSocket upgrade.
template <class Stream>
asio::awaitable<void> serve_connection(Stream stream, Registry &registry) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(k_body_limit);
        beast::get_lowest_layer(stream).expires_after(k_request_time);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, k_tuple);
        if (ec) co_return;
        http::request<http::string_body> request = parser.release();
        // A view into the request, so it must not be read after the request is moved into run().
        const std::string_view path = path_of(request.target());
        if (websocket::is_upgrade(request) && path == "/v1/device/ws") {
            // The request deadline would otherwise still be running and cut off the WebSocket
            // session.
            beast::get_lowest_layer(stream).expires_never();
            auto session = std::make_shared<WsSession<Stream>>(std::move(stream), registry);
            co_await session->run(std::move(request));
            // The stream now belongs to the session, so the loop can't read from it again.
            co_return;
        }
        Answer answer;
        if (path == "/v1/device/pair") {
            answer = request.method() == http::verb::post
                         ? registry.pair(request.body(), request[http::field::user_agent],
                                         request[http::field::content_type])
                         : message_answer(405, "use POST");
        } else if (path == "/v1/device/ws") {
            answer = message_answer(400, "expected a WebSocket upgrade");
        } else {
            answer = message_answer(404, "not found");
        }
        if (!co_await write_answer(stream, request, std::move(answer))) co_return;
    }
}

asio::awaitable<void> serve_tls(asio::ip::tcp::socket socket, asio::ssl::context &tls, Registry &registry) {
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
    // The handshake gets its own deadline, so a client that connects and stays silent does not
    // hold the socket open. serve_connection sets a new one for each request.
    beast::get_lowest_layer(stream).expires_after(k_request_time);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, k_tuple);
    if (ec) {
        print_line("TLS handshake failed: " + ec.message());
        co_return;
    }
    co_await serve_connection(std::move(stream), registry);
}

}  // namespace

// A null tls selects plain HTTP. Otherwise the context is passed on by reference and, like the
// registry, must outlive every connection.
asio::awaitable<void> serve_devices(asio::ip::tcp::acceptor acceptor, Registry &registry,
                                    asio::ssl::context *tls) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(k_tuple);
        if (ec == asio::error::operation_aborted) co_return;
        // Other accept errors concern one connection, so the loop goes on.
        if (ec) continue;
        if (tls) {
            asio::co_spawn(acceptor.get_executor(), serve_tls(std::move(socket), *tls, registry),
                           asio::detached);
        } else {
            asio::co_spawn(acceptor.get_executor(),
                           serve_connection(beast::tcp_stream(std::move(socket)), registry), asio::detached);
        }
    }
}

}  // namespace devserver
