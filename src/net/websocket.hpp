#pragma once
// The device session's WebSocket client over a NetStream: the opening handshake with exactly
// the request headers of the protocol, bounded messages, and the client's error texts.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/net_stream.hpp"
#include "net/open_stream.hpp"
#include "net/upgrade_stream.hpp"
#include "net/url.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace sorvendale {

inline constexpr Duration k_websocket_handshake_limit = std::chrono::seconds(20);

struct WebSocketOptions {
    Duration handshake_limit = k_websocket_handshake_limit;  // counted from the open stream
    ConnectOptions connect;
};

// One received message, or why there is none.
struct WebSocketMessage {
    enum class Kind { Text, Binary, Close, Failed };
    Kind kind = Kind::Failed;
    std::string data;                         // the payload; for Failed the error text
    std::optional<std::uint16_t> close_code;  // Close: the code, when the frame carried one
    std::string close_reason;                 // Close: the reason text
};

// How a write ended.
enum class WriteEnd { Written, Failed, TimedOut };

// An open connection. One read and one write may be in flight at a time (the client answers
// pings and a Close by itself meanwhile). A read or write that was cut off leaves it unusable.
class WebSocketConnection {
public:
    using Stream = boost::beast::websocket::stream<UpgradeStream, false>;

    WebSocketConnection(std::unique_ptr<Stream> ws, std::size_t max_message);
    WebSocketConnection(WebSocketConnection &&) noexcept = default;
    WebSocketConnection &operator=(WebSocketConnection &&) noexcept = default;
    ~WebSocketConnection();

    // The next data message or Close; a message over the size limit fails the read with
    // "Space limit exceeded: Message too long: {size} > {limit}". At most limit + 1 bytes of a
    // message are read.
    asio::awaitable<WebSocketMessage> read();

    // Cuts off the pending read, which then fails; nothing when no read is pending.
    void cancel_read();

    // One text message, written and flushed within `limit`, which covers the wait until the
    // connection takes the message, the writing and the flushing. One deadline serves every
    // write of the connection: armed by each write, disarmed by its end, with no timer task
    // per write. A write cut off by the limit leaves the connection unusable.
    // `more`: the caller writes another message right after this one, so this one may be kept
    // back (up to 64 KiB in all) to leave together with the next one, each still a whole
    // message of its own; it is then Written at once, and the limit of the write that sends it
    // covers it.
    asio::awaitable<WriteEnd> write_text(std::string_view text, Duration limit, bool more = false);

    // A Close frame without code, written and flushed; the answer is not awaited. Failures are
    // ignored; nothing is sent once a read found the connection over. Must not overlap a read
    // or a write.
    asio::awaitable<void> send_close();

    struct Control;

private:
    std::unique_ptr<Stream> ws_;
    std::size_t max_message_;
    bool over_ = false;
    std::string read_buffer_;           // one message at a time, reused
    std::shared_ptr<Control> control_;  // cancellation and the write deadline
};

// Opens `url` (its path already holds the route): the stream by open_stream, then the
// handshake within options.handshake_limit, with `max_message` as the largest incoming
// message and frame. An answer other than 101 fails as soon as its head is read. The socket is
// set to notice a peer that vanished (platform::set_dead_peer_limits). Error texts:
// open_stream's, "bad user agent", "WebSocket handshake timed out", or the client's (see
// websocket_error_text).
asio::awaitable<Result<WebSocketConnection>> open_websocket(ParsedUrl url, std::size_t max_message,
                                                            WebSocketOptions options = {});

enum class WebSocketPhase { Handshake, Open };

// The client's error text for an error of the handshake or of an open connection:
// "HTTP error: {status} {reason}", "WebSocket protocol error: {}", "UTF-8 encoding error: {}",
// "HTTP format error: {}", "IO error: {}" and the like. `http_status` is the answer's status
// when the server declined the upgrade.
std::string websocket_error_text(const boost::system::error_code &ec, WebSocketPhase phase,
                                 unsigned http_status = 0);

// "Space limit exceeded: Message too long: {size} > {limit}"
std::string message_too_long_text(std::uint64_t size, std::size_t limit);

}  // namespace sorvendale
