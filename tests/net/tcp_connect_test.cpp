#include "net/tcp_connect.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/net_peers.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

TEST(ConnectTcp, ConnectsWithNoDelay) {
    auto io = runtime();
    LoopbackServer server(*io,
                          [](tcp::socket socket) -> asio::awaitable<void> { co_await wait_closed(socket); });
    auto r = run_task(*io, connect_tcp("127.0.0.1", server.port()));
    ASSERT_TRUE(r.ok()) << r.error();
    tcp::no_delay option;
    r->get_option(option);
    EXPECT_TRUE(option.value());
}

TEST(ConnectTcp, RefusedKeepsTheSystemError) {
    auto io = runtime();
    const auto port = free_loopback_port();
    const auto r = run_task(*io, connect_tcp("127.0.0.1", port));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Connection refused" + os_error_suffix(asio::error::connection_refused));
}

TEST(ConnectTcp, HostWithNulIsRefused) {
    auto io = runtime();
    LoopbackServer server(*io,
                          [](tcp::socket socket) -> asio::awaitable<void> { co_await wait_closed(socket); });
    const auto r = run_task(*io, connect_tcp(std::string("127.0.0.1\0.example", 17), server.port()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "host name contains a NUL character");
}

// A listener whose accept queue is full drops further connection requests, so connecting hangs.
TEST(ConnectTcp, TimeOutCoversTheAttempt) {
    auto io = runtime();
    tcp::acceptor full(*io);
    const tcp::endpoint where(asio::ip::make_address("127.0.0.1"), 0);
    full.open(where.protocol());
    full.bind(where);
    full.listen(0);
    const auto port = full.local_endpoint().port();
    std::vector<std::unique_ptr<tcp::socket>> fillers;
    bool hangs = false;
    for (int i = 0; i < 8 && !hangs; ++i) {
        fillers.push_back(std::make_unique<tcp::socket>(*io));
        auto &s = *fillers.back();
        hangs = !run_to_completion(
            *io, with_timeout(100ms, [](tcp::socket &s, tcp::endpoint e) -> asio::awaitable<void> {
                co_await s.async_connect(e, asio::as_tuple(asio::use_awaitable));
            }(s, full.local_endpoint())));
    }
    if (!hangs) GTEST_SKIP() << "this system accepts every connection request";
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_task(*io, connect_tcp("127.0.0.1", port, 200ms));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "connecting to 127.0.0.1:" + std::to_string(port) + " timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}
