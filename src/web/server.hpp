#pragma once
// The local HTTP/1.1 server: one registered handler served on a bound loopback listener.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

#include "util/runtime.hpp"
#include "util/stop_token.hpp"
#include "web/message.hpp"
#include "web/wire.hpp"

namespace sorvendale {

// The request handler. Shared by every connection, so `call` must be safe to run
// concurrently; the handler locks whatever state it shares.
class WebHandler {
public:
    virtual ~WebHandler() = default;
    virtual asio::awaitable<WebResponse> call(WebRequest request) = 0;
};

using WebHandlerPtr = std::shared_ptr<WebHandler>;

inline constexpr std::size_t max_request_body = 1048576;

struct ServerLimits {
    // For each request head on a connection, counted from when the server starts waiting for it.
    Duration head_limit = std::chrono::seconds(10);
    // From the stop until a connection still busy is dropped.
    Duration close_limit = std::chrono::seconds(3);
};

// Accepts connections until `stop` is cancelled, then closes the listener; each connection runs
// as a task of its own watching a clone of `stop`. Accept errors pause 50 ms and are retried.
asio::awaitable<void> serve_http(asio::ip::tcp::acceptor listener, WebHandlerPtr handler, StopToken stop,
                                 ServerLimits limits = {});

// Serves the requests of one connection one after another until the client closes it, it
// breaks, or a head takes too long. Once `stop` is cancelled no further request is read; a
// request in progress is still answered if it is done within `close_limit`.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket stream, WebHandlerPtr handler, StopToken stop,
                                       ServerLimits limits = {});

// Whether the head says plainly where its body ends: no Transfer-Encoding, or one whose codings
// end with a single "chunked" and no Content-Length beside it.
bool request_framing_is_sound(const WireRequest &head);

using WireRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// One request whose head `parser` holds: reads its body through the 1 MiB limit (413 "request
// body too large" without calling the handler when it fails), calls the handler and gives the
// answer as it goes on the wire.
asio::awaitable<WireResponse> call_handler(asio::ip::tcp::socket &stream, boost::beast::flat_buffer &buffer,
                                           WireRequestParser &parser, WebHandler &handler);

}  // namespace sorvendale
