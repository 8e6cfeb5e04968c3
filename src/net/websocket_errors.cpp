/*
 * Turns the error codes of the handshake and of an open connection into the client's error texts.
 * websocket_error_text takes a declined upgrade first, then looks the code up in a fixed table,
 * and for a code without a row falls back on its category: an HTTP format error, or an I/O error
 * for the rest. message_too_long_text stands apart, because its text needs two sizes that an error
 * code cannot carry.
 */
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <string_view>

#include "net/io_error.hpp"
#include "net/websocket.hpp"
#include "util/http_reason.hpp"

namespace sorvendale {
namespace {

namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using boost::system::error_code;

// Shared by the rows for a connection that simply ended. websocket_error_text compares a row's
// text with this one to choose the handshake wording, so a new row for such an end must use this
// constant.
constexpr std::string_view k_reset = "WebSocket protocol error: Connection reset without closing handshake";

// The text views a string literal, so it stays valid for the whole run.
struct ErrorText {
    error_code code;
    std::string_view text;
};

// The texts of the errors that the protocol names, whatever Beast and Asio call them.
const ErrorText *find_error_text(const error_code &ec) {
    using websocket::error;
    // Built once, on the first call; being static, it lets the function return a pointer into it.
    static const ErrorText table[] = {
        {error::closed, "Connection closed normally"},
        {error::message_too_big, "Space limit exceeded: Message too long"},
        {error::buffer_overflow, "Space limit exceeded: Message too long"},
        {error::bad_http_version, "WebSocket protocol error: HTTP version must be 1.1 or higher"},
        {error::no_connection, "WebSocket protocol error: No \"Connection: upgrade\" in server reply"},
        {error::no_connection_upgrade,
         "WebSocket protocol error: No \"Connection: upgrade\" in server reply"},
        {error::no_upgrade, "WebSocket protocol error: No \"Upgrade: websocket\" in server reply"},
        {error::no_upgrade_websocket, "WebSocket protocol error: No \"Upgrade: websocket\" in server reply"},
        {error::no_sec_accept, "WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header"},
        {error::bad_sec_accept, "WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header"},
        {error::bad_opcode, "WebSocket protocol error: Encountered invalid opcode"},
        {error::bad_data_frame, "WebSocket protocol error: Expected a continuation frame"},
        {error::bad_continuation, "WebSocket protocol error: Continue frame but nothing to continue"},
        {error::bad_reserved_bits, "WebSocket protocol error: Reserved bits are non-zero"},
        {error::bad_control_fragment, "WebSocket protocol error: Fragmented control frame"},
        {error::bad_control_size,
         "WebSocket protocol error: Control frame too big (payload must be 125 bytes or less)"},
        {error::bad_masked_frame, "WebSocket protocol error: Received a masked frame from server"},
        {error::bad_unmasked_frame, "WebSocket protocol error: Received an unmasked frame"},
        {error::bad_size, "WebSocket protocol error: Invalid frame length"},
        {error::bad_close_code, "WebSocket protocol error: Invalid close sequence"},
        {error::bad_close_size, "WebSocket protocol error: Invalid close sequence"},
        {error::bad_frame_payload, "UTF-8 encoding error: invalid UTF-8 in a text message"},
        {error::bad_close_payload, "UTF-8 encoding error: invalid UTF-8 in a close reason"},
        {boost::asio::error::eof, k_reset},
        {boost::asio::ssl::error::stream_truncated, k_reset},
        {http::error::end_of_stream, k_reset},
        {http::error::partial_message, k_reset},
    };
    for (const auto &row : table) {
        // Equality covers the category as well as the number, so equal numbers from Beast, Asio
        // and the TLS layer do not get mixed up.
        if (row.code == ec) return &row;
    }
    return nullptr;
}

}  // namespace

std::string websocket_error_text(const error_code &ec, WebSocketPhase phase, unsigned http_status) {
    // Handled before the table because the text depends on the status. If reason_phrase gives
    // nothing for 599, the result is "HTTP error: 599 <unknown status code>".
    if (ec == websocket::error::upgrade_declined) {
        const std::string_view reason = reason_phrase(static_cast<int>(http_status));
        return "HTTP error: " + std::to_string(http_status) + " " +
               std::string(reason.empty() ? "<unknown status code>" : reason);
    }
    if (const ErrorText *row = find_error_text(ec)) {
        // A connection that ends inside the opening handshake never had a closing one to skip.
        if (phase == WebSocketPhase::Handshake && row->text == k_reset) {
            return "WebSocket protocol error: Handshake not finished";
        }
        return std::string(row->text);
    }
    // end_of_stream serves here only to get at the category of Beast's HTTP errors; that code
    // itself has a row in the table and does not come this far.
    if (ec.category() == error_code(http::error::end_of_stream).category())
        return "HTTP format error: " + ec.message();
    return "IO error: " + io_error_text(ec);
}

std::string message_too_long_text(std::uint64_t size, std::size_t limit) {
    // A size of 70000 with a limit of 65536 ends in "70000 > 65536".
    return "Space limit exceeded: Message too long: " + std::to_string(size) + " > " + std::to_string(limit);
}

}  // namespace sorvendale
