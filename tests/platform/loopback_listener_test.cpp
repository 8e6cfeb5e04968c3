/*
 * Checks that a loopback listener holds its port exclusively while still accepting clients, and
 * that a log file opened for appending is created when absent and keeps its earlier content. The
 * listener test lets the system pick a port and then tries to take that same port in two ways. All
 * sockets use one io_context that is never run, since the calls are synchronous.
 */
#include "platform/loopback_listener.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "platform/append_file.hpp"
#include "support/sandbox.hpp"

using namespace sorvendale;
using boost::asio::ip::tcp;

namespace {

TEST(LoopbackListener, ListensOnLoopbackAndCannotBeShared) {
    boost::asio::io_context io;
    tcp::acceptor first(io);
    // Port 0 asks the system for a free port; the number it chose is read back for the attempts
    // below.
    ASSERT_FALSE(platform::listen_loopback(first, 0));
    const auto port = first.local_endpoint().port();
    EXPECT_EQ(first.local_endpoint().address().to_string(), "127.0.0.1");

    tcp::acceptor second(io);
    const auto error = platform::listen_loopback(second, port);
    EXPECT_EQ(error, boost::asio::error::address_in_use) << error.message();
    // After a failure the acceptor must be closed again, not left open and unbound.
    EXPECT_FALSE(second.is_open());

    // Not even a program that asks to share the address gets it.
    tcp::acceptor sharing(io, tcp::v4());
    sharing.set_option(tcp::acceptor::reuse_address(true));
    boost::system::error_code ec;
    sharing.bind({boost::asio::ip::address_v4::loopback(), port}, ec);
    // The refusal may come from bind or from listen, so listen is tried only when bind went
    // through, and either error counts.
    if (!ec) sharing.listen(tcp::acceptor::max_listen_connections, ec);
    EXPECT_TRUE(ec);

    tcp::socket client(io);
    client.connect({boost::asio::ip::address_v4::loopback(), port});
    EXPECT_TRUE(client.is_open());
}

TEST(AppendFile, AppendsAndCreates) {
    sorvendale::testing::TempDir dir;
    const auto path = (dir / "sub.log").string();
    // The file is closed and reopened between the lines, so the second open must neither truncate
    // it nor start at its beginning.
    for (const char *line : {"one\n", "two\n"}) {
        std::FILE *file = platform::open_append_shared(path);
        ASSERT_NE(file, nullptr);
        std::fputs(line, file);
        std::fclose(file);
    }
    EXPECT_EQ(sorvendale::testing::read_file(path), "one\ntwo\n");
    // Only the file itself is created: with its directory missing the result is a null pointer.
    EXPECT_EQ(platform::open_append_shared((dir / "missing" / "x.log").string()), nullptr);
}

}  // namespace
