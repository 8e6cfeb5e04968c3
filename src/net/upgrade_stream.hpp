#pragma once
// The byte stream under the WebSocket client: a NetStream that watches the head of the answer
// to the upgrade request. An answer whose status is not 101 ends the stream right after its
// head, so that an error page without a length on a connection the server keeps open is not
// waited on; the status is kept for the error text.

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <cstddef>
#include <string>
#include <utility>

#include "net/net_stream.hpp"

namespace sorvendale {

// Follows the bytes of an HTTP answer until its head is complete.
class AnswerHeadWatch {
public:
    // Takes the next `n` bytes read; gives how many of them the reader may have: all of them,
    // or for a refused upgrade only those up to the end of the head.
    std::size_t take(const char *data, std::size_t n);
    // The answer's status once a complete head refused the upgrade; 0 otherwise.
    unsigned refused_status() const { return refused_status_; }
    bool watching() const { return watching_; }

private:
    std::string head_;
    bool watching_ = true;
    unsigned refused_status_ = 0;
};

class UpgradeStream {
public:
    using executor_type = NetStream::executor_type;

    explicit UpgradeStream(NetStream stream) : stream_(std::move(stream)) {}

    executor_type get_executor() { return stream_.get_executor(); }
    NetStream &next_layer() { return stream_; }
    // See AnswerHeadWatch::refused_status.
    unsigned refused_status() const { return watch_.refused_status(); }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers &buffers, Token &&token) {
        // Past an accepted upgrade the bytes go straight through.
        if (!watch_.watching() && watch_.refused_status() == 0)
            return stream_.async_read_some(buffers, std::forward<Token>(token));
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadOp<MutableBuffers>{*this, buffers}, token, stream_);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers &buffers, Token &&token) {
        return stream_.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    template <class MutableBuffers>
    struct ReadOp {
        UpgradeStream &s;
        MutableBuffers buffers;
        enum class Step { Start, Reading, Ended } step = Step::Start;

        template <class Self>
        void operator()(Self &self, boost::system::error_code ec = {}, std::size_t n = 0) {
            switch (step) {
                case Step::Start:
                    if (s.watch_.refused_status() != 0) {
                        // Completed through the executor, never inside the initiating call.
                        step = Step::Ended;
                        boost::asio::post(s.get_executor(), std::move(self));
                        return;
                    }
                    step = Step::Reading;
                    s.stream_.async_read_some(buffers, std::move(self));
                    return;
                case Step::Reading:
                    if (s.watch_.watching() && n > 0) n = s.take(buffers, n);
                    self.complete(ec, n);
                    return;
                case Step::Ended:
                    self.complete(boost::asio::error::eof, 0);
                    return;
            }
        }
    };

    template <class MutableBuffers>
    std::size_t take(const MutableBuffers &buffers, std::size_t n) {
        std::size_t kept = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && kept < n; ++it) {
            const boost::asio::mutable_buffer buffer = *it;
            const std::size_t part = std::min(buffer.size(), n - kept);
            const std::size_t taken = watch_.take(static_cast<const char *>(buffer.data()), part);
            kept += taken;
            if (taken < part) break;
        }
        return kept;
    }

    NetStream stream_;
    AnswerHeadWatch watch_;
};

// The WebSocket closing handshake's end is that of the stream underneath.
inline void teardown(boost::beast::role_type role, UpgradeStream &stream, boost::system::error_code &ec) {
    teardown(role, stream.next_layer(), ec);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, UpgradeStream &stream, TeardownHandler &&handler) {
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace sorvendale
