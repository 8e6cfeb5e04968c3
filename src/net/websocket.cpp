#include "net/websocket.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream_base.hpp>
#include <string_view>

#include "net/http_client.hpp"
#include "platform/dead_peer.hpp"
#include "util/random.hpp"

namespace sorvendale {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// No space, control character or non-ASCII byte may stand in the request line or Host, and the
// Host no character that would end or break an authority.
bool is_uri_text(std::string_view text, std::string_view also_refused = {}) {
    return std::none_of(text.begin(), text.end(), [also_refused](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7f || also_refused.find(c) != std::string_view::npos;
    });
}

bool is_header_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

// Beast fills in its upgrade request first; the fields are rebuilt so that the request carries
// exactly the protocol's headers, in its order, keeping Beast's key (the answer is checked
// against it).
struct ExactUpgradeRequest {
    std::string user_agent;

    void operator()(websocket::request_type &request) const {
        const std::string host(request[http::field::host]);
        const std::string key(request[http::field::sec_websocket_key]);
        request.clear();
        request.insert(http::field::host, host);
        request.insert(http::field::connection, "Upgrade");
        request.insert(http::field::upgrade, "websocket");
        request.insert(http::field::sec_websocket_version, "13");
        request.insert(http::field::sec_websocket_key, key);
        request.insert("user-agent", user_agent);
    }
};

struct HandshakeOutcome {
    boost::system::error_code ec;
    unsigned status = 0;
    bool subprotocol = false;
};

asio::awaitable<HandshakeOutcome> handshake(WebSocketConnection::Stream &ws, std::string host,
                                            std::string target) {
    websocket::response_type answer;
    auto [ec] = co_await ws.async_handshake(answer, host, target, use_tuple);
    co_return HandshakeOutcome{ec, answer.result_int(),
                               answer.find(http::field::sec_websocket_protocol) != answer.end()};
}

}  // namespace

// Shared with the deadline's pending wait, which may outlive the connection by a moment.
struct WebSocketConnection::Control {
    explicit Control(const NetStream::executor_type &executor) : deadline(executor) {}

    asio::cancellation_signal read_stop;
    asio::cancellation_signal write_stop;
    asio::steady_timer deadline;
    std::chrono::steady_clock::time_point due;  // of the write in progress
    std::uint64_t generation = 0;
    bool writing = false;
    bool armed = false;
    bool expired = false;

    // The timer is armed for a deadline no later than the current one and, when it fires early
    // (a later write moved the deadline on), armed again: a write costs no timer operation
    // while the timer is armed.
    static void arm(const std::shared_ptr<Control> &self) {
        self->armed = true;
        self->deadline.expires_at(self->due);
        self->deadline.async_wait(
            [self, generation = ++self->generation](const boost::system::error_code &ec) {
                // A wait replaced by a nearer deadline has nothing more to say.
                if (generation != self->generation) return;
                self->armed = false;
                if (ec || !self->writing) return;
                if (std::chrono::steady_clock::now() < self->due) {
                    arm(self);
                    return;
                }
                self->expired = true;
                self->write_stop.emit(asio::cancellation_type::terminal);
            });
    }
};

WebSocketConnection::WebSocketConnection(std::unique_ptr<Stream> ws, std::size_t max_message)
    : ws_(std::move(ws)),
      max_message_(max_message),
      control_(std::make_shared<Control>(ws_->get_executor())) {}

WebSocketConnection::~WebSocketConnection() {
    // Ends the deadline's wait, which holds the control block.
    if (control_) control_->deadline.cancel();
}

asio::awaitable<Result<WebSocketConnection>> open_websocket(ParsedUrl url, std::size_t max_message,
                                                            WebSocketOptions options) {
    const std::string host = url_authority(url);
    // A fragment never goes into a request target.
    const std::string target = url.path.substr(0, url.path.find('#'));
    if (!is_uri_text(host, "#\"<>\\^`{|}") || !is_uri_text(target))
        co_return fail("HTTP format error: invalid uri character");
    std::string agent = user_agent();
    if (!is_header_value(agent)) co_return fail("bad user agent");

    auto stream = co_await open_stream(url, options.connect);
    if (!stream) co_return stream.failure();

    // On a path that went dead without FIN or RST the pings only fill the send buffer, and the
    // kernel's own retransmission limit is many minutes away. Best effort, like TCP_NODELAY.
    platform::set_dead_peer_limits(stream->next_layer());

    auto ws = std::make_unique<WebSocketConnection::Stream>(std::move(*stream));
    ws->set_option(websocket::stream_base::decorator(ExactUpgradeRequest{std::move(agent)}));
    // The size limit is kept by WebSocketConnection::read, which knows the sizes it reports.
    ws->read_message_max(0);
    ws->text(true);
    // Each message goes out as one frame, however long.
    ws->auto_fragment(false);

    auto outcome = co_await with_timeout(options.handshake_limit, handshake(*ws, host, target));
    if (!outcome) co_return fail("WebSocket handshake timed out");
    // The stream ended after a refusing head: its status is the answer, whatever the parser
    // made of the missing rest.
    if (const unsigned refused = ws->next_layer().refused_status(); refused != 0) {
        co_return fail(
            websocket_error_text(websocket::error::upgrade_declined, WebSocketPhase::Handshake, refused));
    }
    if (outcome->ec) {
        co_return fail(websocket_error_text(outcome->ec, WebSocketPhase::Handshake, outcome->status));
    }
    if (outcome->subprotocol) {
        co_return fail("WebSocket protocol error: Server sent a subprotocol but none was requested");
    }
    co_return WebSocketConnection(std::move(ws), max_message);
}

asio::awaitable<WebSocketMessage> WebSocketConnection::read() {
    WebSocketMessage message;
    // One byte past the limit is enough to tell an oversized message.
    const std::size_t cap = max_message_ + 1;
    if (read_buffer_.size() < cap) read_buffer_.resize(cap);
    std::size_t held = 0;
    for (;;) {
        auto [ec, n] = co_await ws_->async_read_some(
            asio::buffer(read_buffer_.data() + held, cap - held),
            asio::bind_cancellation_slot(control_->read_stop.slot(), use_tuple));
        held += n;
        // Beast has answered the server's Close, or sent its own on a protocol error; a read
        // that was only cancelled leaves the Close to the caller.
        if (ec && ec != asio::error::operation_aborted) over_ = true;
        if (ec == websocket::error::closed) {
            const websocket::close_reason &reason = ws_->reason();
            message.kind = WebSocketMessage::Kind::Close;
            if (reason.code != websocket::close_code::none) message.close_code = reason.code;
            message.close_reason = std::string(reason.reason.data(), reason.reason.size());
            co_return message;
        }
        if (ec) {
            message.kind = WebSocketMessage::Kind::Failed;
            message.data = websocket_error_text(ec, WebSocketPhase::Open);
            co_return message;
        }
        if (held > max_message_) {
            // The rest of the current frame is known from its header. Beast's hint is the rest
            // itself for a final frame, and at least its argument for another one.
            std::uint64_t rest = 0;
            if (!ws_->is_message_done() && ws_->read_size_hint(1) == ws_->read_size_hint(2)) {
                rest = ws_->read_size_hint(1);
            }
            message.kind = WebSocketMessage::Kind::Failed;
            message.data = message_too_long_text(held + rest, max_message_);
            co_return message;
        }
        if (ws_->is_message_done()) {
            message.kind = ws_->got_binary() ? WebSocketMessage::Kind::Binary : WebSocketMessage::Kind::Text;
            message.data.assign(read_buffer_.data(), held);
            co_return message;
        }
    }
}

void WebSocketConnection::cancel_read() { control_->read_stop.emit(asio::cancellation_type::terminal); }

asio::awaitable<WriteEnd> WebSocketConnection::write_text(std::string_view text, Duration limit, bool more) {
    constexpr std::size_t gather_limit = 65536;
    NetStream &stream = ws_->next_layer().next_layer();
    stream.set_gathering(more && stream.gathered_size() + text.size() <= gather_limit);
    Control &control = *control_;
    control.due = std::chrono::steady_clock::now() + limit;
    control.writing = true;
    if (!control.armed || control.due < control.deadline.expiry()) Control::arm(control_);
    auto [ec, n] =
        co_await ws_->async_write(asio::buffer(text.data(), text.size()),
                                  asio::bind_cancellation_slot(control.write_stop.slot(), use_tuple));
    control.writing = false;
    stream.set_gathering(false);
    if (control.expired) co_return WriteEnd::TimedOut;
    co_return ec ? WriteEnd::Failed : WriteEnd::Written;
}

asio::awaitable<void> WebSocketConnection::send_close() {
    // Beast's own close waits for the server's answer, which may never come; the frame is
    // written directly instead: FIN and opcode 8, the mask bit, length 0, a fresh masking key.
    if (over_) co_return;
    std::string frame = "\x88\x80";
    frame += random_bytes(4);
    co_await asio::async_write(ws_->next_layer(), asio::buffer(frame), use_tuple);
}

}  // namespace sorvendale
