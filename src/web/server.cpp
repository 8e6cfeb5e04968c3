/*
 * Accepts connections and runs each as its own task, which reads heads one by one, has the handler
 * answer and writes the result. A single read buffer lasts as long as its connection, while each
 * request gets a new parser, so bytes that arrive early carry over to the next head. A stop
 * interrupts the wait for a connection or a head but not a running handler; a second branch, raced
 * against the request loop, closes the socket when the close limit is up. If a body was not read
 * to its end, the connection cannot be reused and is closed gently after the answer.
 */
#include "web/server.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "util/log.hpp"

namespace sorvendale {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Hands errors back as the first element of a tuple, so that an ordinary disconnect does not
// throw.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Keeps a lasting accept error, such as running out of file descriptors, from turning the accept
// loop into a busy spin.
constexpr auto accept_pause = 50ms;
// How long a connection closed after a refused body keeps reading what the client still sends,
// so that the answer is not lost to a reset.
constexpr auto linger_limit = 1s;

WireResponse too_large(unsigned version) {
    return to_wire_response(text_response(413, "request body too large"), version);
}

// The comparison ignores case, so "100-Continue" counts too; a 1.0 request never gets the interim
// answer.
bool expects_continue(const WireRequest &head) {
    return head.version() == 11 && beast::iequals(head[http::field::expect], "100-continue");
}

asio::awaitable<beast::error_code> read_head(tcp::socket &stream, beast::flat_buffer &buffer,
                                             WireRequestParser &parser) {
    // One empty line before the request line is ignored (some clients send one after a body).
    while (buffer.size() < 2) {
        // The buffer may already hold the start of this request, read along with the previous one;
        // the socket is read only while fewer than two bytes are there to compare.
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
        if (ec) co_return ec;
        buffer.commit(n);
    }
    if (std::string_view(static_cast<const char *>(buffer.data().data()), 2) == "\r\n") buffer.consume(2);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    co_return ec;
}

// A head that the library refused because its Transfer-Encoding conflicts with a
// Content-Length or repeats "chunked".
bool framing_refused(const beast::error_code &ec, const WireRequest &head) {
    // The library also reports bad_content_length for a plain malformed number. Only with a
    // Transfer-Encoding line already parsed is it a framing conflict: "Content-Length: abc" alone
    // gives false here, and serve_requests then closes without an answer.
    if (ec == http::error::bad_transfer_encoding) return true;
    return (ec == http::error::bad_content_length || ec == http::error::multiple_content_length) &&
           head.count(http::field::transfer_encoding) > 0;
}

WireResponse bad_framing(unsigned version) {
    // Any version other than 10 is answered as 11.
    WireResponse response = to_wire_response(text_response(400, "400 bad request"), version == 10 ? 10 : 11);
    response.keep_alive(false);
    return response;
}

// Discards input until the read fails, which includes the client closing its side; linger_close
// bounds the time.
asio::awaitable<void> drain(tcp::socket &stream) {
    char scratch[16384];
    for (;;) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
        if (ec) co_return;
    }
}

asio::awaitable<void> linger_close(tcp::socket &stream) {
    beast::error_code ignored;
    // Ending only the sending side tells the client that the answer is complete, while the
    // receiving side stays open for drain.
    stream.shutdown(tcp::socket::shutdown_send, ignored);
    co_await with_timeout(linger_limit, drain(stream));
}

asio::awaitable<beast::error_code> write_answer(tcp::socket &stream, WireResponse &response, bool head_only) {
    if (head_only) {
        // The answer to HEAD keeps the Content-Length of the body it describes, but writing the
        // header alone leaves that body unsent.
        http::response_serializer<http::string_body> serializer(response);
        auto [ec, n] = co_await http::async_write_header(stream, serializer, use_tuple);
        co_return ec;
    }
    auto [ec, n] = co_await http::async_write(stream, response, use_tuple);
    co_return ec;
}

asio::awaitable<void> serve_requests(tcp::socket &stream, WebHandler &handler, const StopToken &stop,
                                     const ServerLimits &limits) {
    beast::flat_buffer buffer;
    for (;;) {
        WireRequestParser parser;
        // With the library's default limit, a large Content-Length would already fail the head
        // read, and the client would get no 413.
        parser.body_limit(boost::none);  // call_handler applies the limit
        auto head =
            co_await until_stopped(stop, with_timeout(limits.head_limit, read_head(stream, buffer, parser)));
        // The outer optional is empty after a stop, the inner one when the head limit ran out;
        // what remains is the error code of the read.
        if (!head || !*head) co_return;
        const bool head_only = parser.get().method() == http::verb::head;
        // Where the body ends is unclear: refused, and the connection closed, so that nothing
        // after this head can be taken for a request of its own.
        if (**head ? framing_refused(**head, parser.get()) : !request_framing_is_sound(parser.get())) {
            WireResponse refused = bad_framing(parser.get().version());
            // Lingering makes sense only if the answer went out, that is, if write_answer returned
            // no error.
            if (!co_await write_answer(stream, refused, head_only)) co_await linger_close(stream);
            co_return;
        }
        if (**head) co_return;

        // Read before call_handler, which moves the request and its header fields out of the
        // parser.
        const bool keep_alive = parser.get().keep_alive();
        WireResponse response = co_await call_handler(stream, buffer, parser, handler);
        const bool body_read = parser.is_done();
        // Reuse needs the client's consent, a body read to its end and no stop. With body bytes
        // left over, the next read_head would take them for a request line.
        response.keep_alive(keep_alive && body_read && !stop.is_cancelled());
        if (co_await write_answer(stream, response, head_only)) co_return;
        if (!body_read) {
            co_await linger_close(stream);
            co_return;
        }
        if (!response.keep_alive()) co_return;
    }
}

// Closes the connection `limit` after the stop, whatever it is doing then.
asio::awaitable<void> drop_after_stop(tcp::socket &stream, const StopToken &stop, Duration limit) {
    // If the connection ends first, the race in serve_connection cancels this wait. Otherwise,
    // with a limit of 3 s, a handler still busy 3 s after the stop loses its socket.
    co_await stop.cancelled();
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await timer.async_wait(asio::use_awaitable);
    beast::error_code ignored;
    stream.close(ignored);
}

// The race in serve_connection waits for a branch that succeeds; a failure is carried out as a
// value so that it ends the connection at once.
asio::awaitable<std::exception_ptr> failure_of(asio::awaitable<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

}  // namespace

bool request_framing_is_sound(const WireRequest &head) {
    const auto encodings = head.equal_range(http::field::transfer_encoding);
    // Without Transfer-Encoding the body is framed by Content-Length or is absent, and the library
    // has already checked that length.
    if (encodings.first == encodings.second) return true;
    if (head.count(http::field::content_length) > 0) return false;
    // All Transfer-Encoding lines make one list of codings: "chunked" must end it, once.
    std::vector<std::string_view> codings;
    for (auto it = encodings.first; it != encodings.second; ++it) {
        // "gzip, chunked" is cut at the comma into "gzip" and " chunked", and the blanks are
        // trimmed. Empty items, as in "gzip,,chunked", are skipped. The views point into `head`,
        // so nothing is copied.
        std::string_view rest = it->value();
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            const auto first = item.find_first_not_of(" \t");
            if (first == std::string_view::npos) continue;
            item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
            codings.push_back(item);
        }
    }
    const auto chunked = std::count_if(codings.begin(), codings.end(),
                                       [](std::string_view c) { return beast::iequals(c, "chunked"); });
    // The count comes first so that back() is not reached on an empty list. "chunked, gzip" has a
    // count of 1 but ends in gzip, so it fails.
    return chunked == 1 && beast::iequals(codings.back(), "chunked");
}

asio::awaitable<WireResponse> call_handler(tcp::socket &stream, beast::flat_buffer &buffer,
                                           WireRequestParser &parser, WebHandler &handler) {
    const unsigned version = parser.get().version();
    if (!parser.is_done()) {
        const auto declared = parser.content_length();
        // Refusing a declared 1048577 bytes here, before any 100 Continue, spares the client from
        // sending them. A chunked body declares no length and is caught by the parser's limit
        // while it is read.
        if (declared && *declared > max_request_body) co_return too_large(version);
        parser.body_limit(max_request_body);
        if (expects_continue(parser.get())) {
            http::response<http::empty_body> go_on(http::status::continue_, version);
            auto [ec, n] = co_await http::async_write(stream, go_on, use_tuple);
            if (ec) co_return too_large(version);
        }
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
        // The parser is not done at this point, which is how serve_requests knows to close the
        // connection.
        if (ec) co_return too_large(version);
    }
    WebResponse response = co_await handler.call(to_web_request(std::move(parser.get())));
    co_return to_wire_response(std::move(response), version);
}

asio::awaitable<void> serve_connection(tcp::socket stream, WebHandlerPtr handler, StopToken stop,
                                       ServerLimits limits) {
    using namespace asio::experimental::awaitable_operators;
    // Both branches borrow the socket, token and limits from this coroutine's parameters, which
    // outlive the race. Whichever branch finishes first cancels the other.
    auto ended = co_await (failure_of(serve_requests(stream, *handler, stop, limits)) ||
                           drop_after_stop(stream, stop, limits.close_limit));
    // Index 0 is the request loop; its exception goes on to the completion handler given in
    // serve_http.
    if (ended.index() == 0 && std::get<0>(ended)) std::rethrow_exception(std::get<0>(ended));
}

asio::awaitable<void> serve_http(tcp::acceptor listener, WebHandlerPtr handler, StopToken stop,
                                 ServerLimits limits) {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto accepted = co_await until_stopped(stop, listener.async_accept(use_tuple));
        // Returning destroys `listener`, which closes the port; connections already spawned go on
        // by themselves.
        if (!accepted) co_return;
        auto [ec, socket] = std::move(*accepted);
        if (ec) {
            asio::steady_timer pause(executor, accept_pause);
            co_await pause.async_wait(use_tuple);
            continue;
        }
        asio::co_spawn(executor, serve_connection(std::move(socket), handler, stop, limits),
                       [](const std::exception_ptr &e) { log_task_failure("local HTTP connection", e); });
    }
}

}  // namespace sorvendale
