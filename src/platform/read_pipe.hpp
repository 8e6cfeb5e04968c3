#pragma once
// Reading one output pipe of a child to its end, for the process_*.cpp files.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

namespace sorvendale {

// Appends everything read to `into`; the end of the pipe is success (a closed Windows pipe
// reads as broken_pipe).
template <class Stream>
boost::asio::awaitable<boost::system::error_code> read_pipe_to_end(Stream &pipe, std::string &into) {
    namespace asio = boost::asio;
    constexpr std::size_t chunk = 65536;
    for (;;) {
        const std::size_t had = into.size();
        into.resize(had + chunk);
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(into.data() + had, chunk),
                                                     asio::as_tuple(asio::use_awaitable));
        into.resize(had + n);
        if (ec == asio::error::eof || ec == asio::error::broken_pipe) co_return boost::system::error_code{};
        if (ec) co_return ec;
    }
}

}  // namespace sorvendale
