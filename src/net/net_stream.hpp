#pragma once
// NetStream: a connected byte stream, plain TCP or TLS over TCP (either possibly through a
// proxy tunnel). An Asio AsyncReadStream/AsyncWriteStream, usable with Beast's HTTP functions
// and as the next layer of beast::websocket::stream. Dropping it closes the connection.

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace sorvendale {

class NetStream {
public:
    using TcpStream = boost::asio::ip::tcp::socket;
    using TlsStream = boost::asio::ssl::stream<TcpStream>;
    using executor_type = TcpStream::executor_type;

    explicit NetStream(TcpStream plain) : stream_(std::in_place_index<0>, std::move(plain)) {}
    // `tls` has completed its handshake.
    explicit NetStream(TlsStream tls) : stream_(std::in_place_index<1>, std::move(tls)) {}

    bool is_tls() const { return stream_.index() == 1; }
    // The protocol the server chose by ALPN; empty for plain TCP or when it chose none.
    std::string alpn_protocol();

    executor_type get_executor() { return next_layer().get_executor(); }

    // The TCP socket underneath (for plain TCP the stream itself), so that
    // beast::get_lowest_layer reaches the socket.
    TcpStream &next_layer() { return is_tls() ? std::get<1>(stream_).next_layer() : std::get<0>(stream_); }
    TlsStream *tls_stream() { return is_tls() ? &std::get<1>(stream_) : nullptr; }

    // Per-operation cancellation is that of the underlying socket or TLS stream.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers &buffers, Token &&token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers &b) {
                if (auto *tls = tls_stream()) {
                    tls->async_read_some(b, std::move(handler));
                } else {
                    std::get<0>(stream_).async_read_some(b, std::move(handler));
                }
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers &buffers, Token &&token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers &b) {
                if (gathering_) {
                    gather(b, std::move(handler));
                } else if (!gathered_.empty()) {
                    write_gathered(b, std::move(handler));
                } else {
                    write_through(b, std::move(handler));
                }
            },
            token, buffers);
    }

    // While gathering, writes are kept in memory and complete at once (never inline); the first
    // write after it sends what was kept and its own bytes together, in one write where the
    // system allows. So several whole messages can leave in one system call, in their order.
    void set_gathering(bool on) { gathering_ = on; }
    std::size_t gathered_size() const { return gathered_.size(); }

private:
    template <class ConstBuffers, class Handler>
    void write_through(const ConstBuffers &b, Handler handler) {
        if (auto *tls = tls_stream()) {
            tls->async_write_some(b, std::move(handler));
        } else {
            std::get<0>(stream_).async_write_some(b, std::move(handler));
        }
    }

    // Appends the bytes of `b` to what is kept; gives their number.
    template <class ConstBuffers>
    std::size_t keep(const ConstBuffers &b) {
        std::size_t n = 0;
        for (auto it = boost::asio::buffer_sequence_begin(b); it != boost::asio::buffer_sequence_end(b);
             ++it) {
            const boost::asio::const_buffer part(*it);
            gathered_.append(static_cast<const char *>(part.data()), part.size());
            n += part.size();
        }
        return n;
    }

    template <class ConstBuffers, class Handler>
    void gather(const ConstBuffers &b, Handler handler) {
        const std::size_t n = keep(b);
        auto executor = boost::asio::get_associated_executor(handler, get_executor());
        boost::asio::post(executor, boost::asio::append(std::move(handler), boost::system::error_code{}, n));
    }

    // The kept bytes and then these, all of them; the handler learns only of its own.
    template <class ConstBuffers, class Handler>
    void write_gathered(const ConstBuffers &b, Handler handler) {
        const std::size_t own = keep(b);
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto done = [this, own, handler = std::move(handler)](const boost::system::error_code &ec,
                                                              std::size_t) mutable {
            gathered_.clear();
            std::move(handler)(ec, ec ? 0 : own);
        };
        if (auto *tls = tls_stream()) {
            boost::asio::async_write(*tls, boost::asio::buffer(gathered_),
                                     boost::asio::bind_cancellation_slot(slot, std::move(done)));
        } else {
            boost::asio::async_write(std::get<0>(stream_), boost::asio::buffer(gathered_),
                                     boost::asio::bind_cancellation_slot(slot, std::move(done)));
        }
    }

    std::variant<TcpStream, TlsStream> stream_;
    bool gathering_ = false;
    std::string gathered_;
};

// The WebSocket closing handshake's end. A client leaves the connection as it is: the session
// ends on the Close at once and drops the connection itself, rather than waiting for the server
// to disconnect first. A server sends close_notify for TLS, then the TCP shutdown.
void teardown(boost::beast::role_type role, NetStream &stream, boost::system::error_code &ec);

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, NetStream &stream, TeardownHandler &&handler) {
    if (role == boost::beast::role_type::client) {
        boost::asio::post(stream.get_executor(), boost::asio::append(std::forward<TeardownHandler>(handler),
                                                                     boost::system::error_code{}));
    } else if (auto *tls = stream.tls_stream()) {
        boost::beast::async_teardown(role, *tls, std::forward<TeardownHandler>(handler));
    } else {
        boost::beast::websocket::async_teardown(role, stream.next_layer(),
                                                std::forward<TeardownHandler>(handler));
    }
}

}  // namespace sorvendale
