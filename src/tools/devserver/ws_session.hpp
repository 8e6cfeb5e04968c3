/*
 * Runs one session as two coroutines on one executor: run accepts the handshake and reads until an
 * error, and write_loop sends what is queued. The enqueue methods only append to queue_ and cancel
 * wake_, which is how the writer is woken. The reader sets ended_ when it stops, which ends the
 * writer and makes later pushes do nothing. A close or drop by the server is noted in
 * ended_by_server_ by the writer, so that the reader can report who ended the session. The object
 * must be held by a shared_ptr before run is called.
 */
#pragma once
// One device session over a WebSocket, plain or TLS: a read loop that hands every message to
// the registry, and the one writer that sends what the registry and the admin queue.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>

#include "output.hpp"
#include "registry.hpp"

namespace devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// Makes an awaited operation return its error code in a tuple rather than throw.
inline constexpr auto k_tuple = asio::as_tuple(asio::use_awaitable);

template <class Stream>
class WsSession : public Session, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(Stream stream, Registry &registry)
        : ws_(std::move(stream)), wake_(ws_.get_executor()), registry_(registry) {}

    asio::awaitable<void> run(http::request<http::string_body> request) {
        // Thirty seconds limit the opening and closing handshakes; an idle session is neither
        // timed out nor pinged.
        ws_.set_option(
            websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
        ws_.read_message_max(1 << 20);
        // A long message goes out as one frame, so that frame limits can be tested.
        ws_.auto_fragment(false);
        Json headers = Json::array();
        for (const auto &field : request) headers.push_back({field.name_string(), field.value()});
        Json seen = {{"target", request.target()}, {"headers", std::move(headers)}};
        auto [ec] = co_await ws_.async_accept(request, k_tuple);
        // The registry has not heard of the session yet, so a failed handshake calls neither
        // opened nor ended.
        if (ec) {
            print_line("websocket handshake failed: " + ec.message());
            co_return;
        }
        auto self = this->shared_from_this();
        // The lambda's copy of self keeps the object alive until the writer has finished.
        asio::co_spawn(
            ws_.get_executor(), [self]() { return self->write_loop(); }, asio::detached);
        registry_.opened(self, std::move(seen));
        beast::flat_buffer buffer;
        Json end;
        for (;;) {
            auto [rec, n] = co_await ws_.async_read(buffer, k_tuple);
            if (!rec) {
                std::string text = beast::buffers_to_string(buffer.data());
                // async_read appends to the buffer, so without this the next message would follow
                // the old one.
                buffer.consume(buffer.size());
                registry_.received(self, std::move(text), ws_.got_binary());
                continue;
            }
            // Asked first, as a close or drop by the server also makes the read fail.
            if (ended_by_server_) {
                end = std::move(*ended_by_server_);
            } else if (rec == websocket::error::closed) {
                end = close_entry("device", ws_.reason());
            } else {
                end = {{"kind", "end"}, {"reason", rec.message()}};
            }
            break;
        }
        // Set before the wake-up, so that the writer sees it and leaves its loop.
        ended_ = true;
        wake_.cancel();
        registry_.ended(*this, std::move(end));
    }

protected:
    void enqueue_text(std::string text, bool binary) override {
        push({binary ? Kind::binary : Kind::text, std::move(text), {}});
    }
    void enqueue_close(std::optional<std::uint16_t> code, std::string reason) override {
        push({Kind::close, std::move(reason), code});
    }
    void enqueue_drop() override { push({Kind::drop, {}, {}}); }

private:
    enum class Kind { text, binary, close, drop };
    struct Outgoing {
        Kind kind;
        std::string text;
        std::optional<std::uint16_t> code;
    };

    static Json close_entry(const char *by, const websocket::close_reason &reason) {
        return {{"kind", "close"},
                {"by", by},
                {"code", reason.code == websocket::close_code::none ? Json() : Json(reason.code)},
                {"reason", std::string(reason.reason.data(), reason.reason.size())}};
    }

    void push(Outgoing out) {
        if (ended_) return;
        queue_.push_back(std::move(out));
        wake_.cancel();
    }

    asio::awaitable<void> write_loop() {
        while (!ended_) {
            if (queue_.empty()) {
                // The timer does not expire on its own: cancelling it is the signal. The loop then
                // tests ended_ and the queue again, so a wake-up without work just leads to
                // another wait.
                wake_.expires_at(asio::steady_timer::time_point::max());
                co_await wake_.async_wait(k_tuple);
                continue;
            }
            // The write buffer only refers to the text, so the item must live here until the write
            // completes.
            Outgoing out = std::move(queue_.front());
            queue_.pop_front();
            // Nothing goes out after a close or a drop.
            if (ended_by_server_ || stopped_writing_) continue;
            switch (out.kind) {
                case Kind::text:
                case Kind::binary: {
                    ws_.text(out.kind == Kind::text);
                    auto [ec, n] = co_await ws_.async_write(asio::buffer(out.text), k_tuple);
                    if (ec) {
                        print_line("session " + std::to_string(id) + " write failed: " + ec.message());
                        // Later items are taken off the queue and discarded; the read loop still
                        // decides when the session ends.
                        stopped_writing_ = true;
                    }
                    break;
                }
                case Kind::close: {
                    websocket::close_reason reason;
                    // Without a code the reason stays at its default and the Close message goes
                    // out with no payload.
                    if (out.code)
                        reason =
                            websocket::close_reason(static_cast<websocket::close_code>(*out.code), out.text);
                    // Noted before the wait, because the read loop can end while the close is
                    // still in progress.
                    ended_by_server_ = close_entry("server", reason);
                    co_await ws_.async_close(reason, k_tuple);
                    break;
                }
                case Kind::drop: {
                    ended_by_server_ = Json{{"kind", "end"}, {"reason", "dropped by the server"}};
                    beast::error_code ignored;
                    auto &socket = beast::get_lowest_layer(ws_).socket();
                    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                    socket.close(ignored);
                    break;
                }
            }
        }
    }

    websocket::stream<Stream> ws_;
    asio::steady_timer wake_;
    Registry &registry_;
    std::deque<Outgoing> queue_;
    bool ended_ = false;
    bool stopped_writing_ = false;         // after a failed write
    std::optional<Json> ended_by_server_;  // set when the server closes or drops
};

}  // namespace devserver
