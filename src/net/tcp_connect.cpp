#include "net/tcp_connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "net/io_error.hpp"

namespace sorvendale {
namespace {

using asio::ip::tcp;

// The system resolver blocks in a helper thread and cannot be interrupted, so it runs on its
// own and this side waits on a timer that its completion (or a cancellation) wakes.
struct Resolution {
    explicit Resolution(const asio::any_io_executor &ex)
        : resolver(ex), wake(ex, asio::steady_timer::time_point::max()) {}
    tcp::resolver resolver;
    asio::steady_timer wake;
    bool done = false;
    boost::system::error_code error;
    tcp::resolver::results_type results;
};

asio::awaitable<Result<tcp::resolver::results_type>> resolve(const std::string &host, std::uint16_t port) {
    // The resolver takes the host as a C string: a NUL would cut it short and name another host.
    if (host.find('\0') != std::string::npos) co_return fail("host name contains a NUL character");
    auto state = std::make_shared<Resolution>(co_await asio::this_coro::executor);
    state->resolver.async_resolve(
        host, std::to_string(port), tcp::resolver::numeric_service,
        [state](const boost::system::error_code &ec, tcp::resolver::results_type r) {
            state->done = true;
            state->error = ec;
            state->results = std::move(r);
            state->wake.cancel();
        });
    co_await state->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!state->done) co_return fail(io_error_text(asio::error::operation_aborted));
    if (state->error) co_return fail(io_error_text(state->error));
    co_return state->results;
}

asio::awaitable<Result<tcp::socket>> resolve_and_connect(std::string host, std::uint16_t port) {
    auto addresses = co_await resolve(host, port);
    if (!addresses) co_return addresses.failure();
    tcp::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code last = asio::error::host_not_found;
    for (const auto &entry : *addresses) {
        boost::system::error_code ignored;
        socket.close(ignored);
        const auto [ec] =
            co_await socket.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
        if (!ec) {
            socket.set_option(tcp::no_delay(true), ignored);
            co_return std::move(socket);
        }
        last = ec;
        if (ec == asio::error::operation_aborted) break;
    }
    co_return fail(io_error_text(last));
}

}  // namespace

asio::awaitable<Result<tcp::socket>> connect_tcp(std::string host, std::uint16_t port, Duration limit) {
    auto r = co_await with_timeout(limit, resolve_and_connect(host, port));
    if (!r) co_return fail("connecting to " + host + ":" + std::to_string(port) + " timed out");
    co_return std::move(*r);
}

}  // namespace sorvendale
