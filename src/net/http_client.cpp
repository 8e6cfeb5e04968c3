/*
 * Performs one HTTP/1.1 exchange over a stream from open_stream. http_request parses the URL,
 * connects, builds and checks the header list, and then sends. send_and_read_head writes the
 * request and reads heads until a final one arrives; the body is read after that. Buffer and
 * parser live in http_request and serve both reads, because body bytes that came in with the head
 * wait in the buffer.
 */
#include "net/http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>
#include <string_view>

#include "net/io_error.hpp"

namespace sorvendale {
namespace {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Parser = http::response_parser<http::string_body>;

bool is_token_char(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    // Without this an empty method or header name would pass, as the loop would find nothing
    // wrong.
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// Beast writes what it is given, so the parts are checked here to keep every line intact.
std::optional<std::string> request_part_error(const std::string &method, std::string_view target,
                                              const HttpHeaders &headers) {
    if (!is_token(method)) return "invalid HTTP method";
    for (unsigned char c : target) {
        // A space or line end inside the target would break up the request line; bytes outside
        // ASCII are refused too.
        if (c <= 0x20 || c >= 0x7f) return "invalid uri character";
    }
    for (const auto &[name, value] : headers) {
        if (!is_token(name)) return "invalid HTTP header name";
        for (unsigned char c : value) {
            // CR and LF are refused, so a value cannot start a header line of its own, while a tab
            // is allowed. Bytes from 0x80 up pass, which depends on the unsigned type: as negative
            // chars they would count as below 0x20.
            if ((c < 0x20 && c != '\t') || c == 0x7f) return "failed to parse header value";
        }
    }
    return std::nullopt;
}

std::string client_error_text(const boost::system::error_code &ec) {
    if (ec == http::error::body_limit) return "length limit exceeded";
    return io_error_text(ec);
}

// Interim answers (100 Continue, 102, 103) may come before the answer itself and are passed
// over; a 101 is an answer like any other, as no upgrade was asked for.
bool is_interim(const Parser &parser) {
    const unsigned status = parser.get().result_int();
    return status >= 100 && status < 200 && status != 101;
}

// Gives the write or read error, or no error with `parser` holding the final head. The references
// must stay valid until it ends, which holds because http_request awaits it in the frame that owns
// them.
asio::awaitable<boost::system::error_code> send_and_read_head(NetStream &stream, Request &request,
                                                              boost::beast::flat_buffer &buffer,
                                                              std::optional<Parser> &parser,
                                                              std::size_t max_body) {
    const auto [write_error, written] =
        co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
    if (write_error) co_return write_error;
    for (;;) {
        // A parser takes a single message, so each head needs a new one with its body limit set
        // again. The buffer is kept, since the next head may already have arrived together with
        // the last.
        parser.emplace();
        parser->body_limit(static_cast<std::uint64_t>(max_body));
        const auto [read_error, read] =
            co_await http::async_read_header(stream, buffer, *parser, asio::as_tuple(asio::use_awaitable));
        // The loop does not count interim answers; the time limit http_request puts around this
        // whole coroutine is what ends an endless run of them.
        if (read_error || !is_interim(*parser)) co_return read_error;
    }
}

}  // namespace

std::string user_agent() { return std::string("sorvendale-bridge/") + SORVENDALE_VERSION; }

asio::awaitable<Result<HttpResponse>> http_request(std::string method, std::string url, HttpHeaders headers,
                                                   std::string body, std::size_t max_body,
                                                   HttpOptions options) {
    auto parsed = parse_url(url);
    if (!parsed) co_return parsed.failure();
    auto stream = co_await open_stream(*parsed, options.connect);
    if (!stream) co_return stream.failure();

    // A fragment is never part of a request target.
    const std::string_view target = std::string_view(parsed->path).substr(0, parsed->path.find('#'));
    HttpHeaders all = {{"host", url_authority(*parsed)}, {"user-agent", user_agent()}};
    all.insert(all.end(), headers.begin(), headers.end());
    // An empty body sends no content-length rather than a zero. The size is read here because the
    // body is moved into the request further down.
    if (!body.empty()) all.emplace_back("content-length", std::to_string(body.size()));
    // Checks the complete list, so the host value made from the URL is covered as well as the
    // caller's headers.
    if (auto error = request_part_error(method, target, all)) co_return fail(*error);

    Request request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    // insert keeps repeated names as separate fields, where set would replace the earlier one.
    for (const auto &[name, value] : all) request.insert(name, value);
    request.body() = std::move(body);

    boost::beast::flat_buffer buffer;
    std::optional<Parser> parser;
    const auto head = co_await with_timeout(options.answer_head_limit,
                                            send_and_read_head(*stream, request, buffer, parser, max_body));
    // Two layers: an empty `head` means the time ran out, while a `head` holding an error code
    // means the exchange itself failed.
    if (!head) co_return fail("request timed out");
    if (*head) co_return fail(client_error_text(*head));

    // An answer without a body, such as a 204, is complete with its head, and another read is not
    // needed. Otherwise the same parser carries on, starting with what the buffer already holds.
    if (!parser->is_done()) {
        const auto [ec, n] =
            co_await http::async_read(*stream, buffer, *parser, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return fail(client_error_text(ec));
    }
    auto &answer = parser->get();
    // The body is moved out, as the parser ends with this call.
    co_return HttpResponse{static_cast<std::uint16_t>(answer.result_int()), std::move(answer.body())};
}

}  // namespace sorvendale
