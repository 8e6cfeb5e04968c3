// http_request against raw servers on 127.0.0.1.
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include "support/net_peers.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

// Shared between a test and its server session, so the test can read the request after the session
// has ended.
struct Seen {
    std::string request;
};

// Records the request, answers with `answer` and closes.
LoopbackServer::Session answering(const std::shared_ptr<Seen> &seen, const std::string &answer) {
    // The captures live in the closure and not in the coroutine's frame, so the Session object has
    // to outlive the conversation. The socket is a parameter and closes when the coroutine ends,
    // which is what marks the end of a body sent without a length.
    return [seen, answer](tcp::socket socket) -> asio::awaitable<void> {
        seen->request = co_await read_http_request(socket);
        co_await write_all(socket, answer);
    };
}

class HttpClient : public ::testing::Test {
protected:
    // Starts a server of its own for each call and sends one GET to it. The server is a local, so
    // it lives until run_task has produced the result.
    Result<HttpResponse> request(const std::string &answer, std::size_t max_body = 4096) {
        LoopbackServer server(*io_, answering(seen_, answer));
        return run_task(*io_, http_request("GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/",
                                           {}, "", max_body));
    }

    // Declared before `io_`, so it is set up before the io_context and torn down after it.
    ProxyEnvironment no_proxy_;
    std::unique_ptr<asio::io_context> io_ = runtime();
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

}  // namespace

// An error status is still an ok Result; callers have to look at `status` themselves.
TEST_F(HttpClient, EveryStatusComesBackWithItsBody) {
    for (const int status : {200, 201, 404, 500, 599}) {
        SCOPED_TRACE(status);
        const auto r = request("HTTP/1.1 " + std::to_string(status) + " X\r\ncontent-length: 4\r\n\r\nbody");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->status, status);
        EXPECT_EQ(r->body, "body");
    }
}

TEST_F(HttpClient, InterimAnswersArePassedOver) {
    // The 100 and 103 answers arrive in one piece with the 201, so the client has to go on parsing
    // from the bytes it already holds.
    const auto r = request(
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nlink: </a>\r\n\r\n"
        "HTTP/1.1 201 Created\r\ncontent-length: 2\r\n\r\nok");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "ok");

    // 101 is the exception among the 1xx codes: no further HTTP answer follows it, so waiting for
    // one would fail.
    const auto switching = request("HTTP/1.1 101 Switching Protocols\r\n\r\n");
    ASSERT_TRUE(switching.ok()) << switching.error();
    EXPECT_EQ(switching->status, 101);
}

TEST_F(HttpClient, BodyLimitBoundary) {
    const std::string ten(10, 'x');
    // Ends without the blank line that closes a head, so each case can add headers. With the blank
    // line alone there is no length, and the body runs until the server closes.
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    struct Case {
        const char *name;
        std::string answer;
        const char *error;  // nullptr: the body comes back whole
        std::string body;
    };
    // The limit counts body bytes and not the chunk framing: chunks of 5 and 5 make 10 and pass, 5
    // and 6 make 11 and fail. A close before any byte and a close after 2 of 10 promised bytes
    // give different errors.
    const Case cases[] = {
        {"exactly the limit", ok + "content-length: 10\r\n\r\n" + ten, nullptr, ten},
        {"one byte over", ok + "content-length: 11\r\n\r\n" + ten + "x", "length limit exceeded", ""},
        {"chunked, exactly", ok + "transfer-encoding: chunked\r\n\r\n5\r\nxxxxx\r\n5\r\nxxxxx\r\n0\r\n\r\n",
         nullptr, ten},
        {"chunked, over", ok + "transfer-encoding: chunked\r\n\r\n5\r\nxxxxx\r\n6\r\nxxxxxx\r\n0\r\n\r\n",
         "length limit exceeded", ""},
        {"until close, exactly", ok + "\r\n" + ten, nullptr, ten},
        {"until close, over", ok + "\r\n" + ten + "x", "length limit exceeded", ""},
        {"empty", "HTTP/1.1 204 No Content\r\n\r\n", nullptr, ""},
        {"closed before the head", "", "end of stream", ""},
        {"cut short", ok + "content-length: 10\r\n\r\nxx", "partial message", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = request(c.answer, 10);
        if (c.error == nullptr) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r->body, c.body);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST_F(HttpClient, AnswerHeadTimeOut) {
    // Accepts the connection and sends nothing, so connecting succeeds and the wait for the
    // answer's head is what runs out.
    LoopbackServer silent(*io_,
                          [](tcp::socket socket) -> asio::awaitable<void> { co_await wait_closed(socket); });
    HttpOptions options;
    options.answer_head_limit = 200ms;
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_task(
        *io_,
        http_request("GET", "http://127.0.0.1:" + std::to_string(silent.port()) + "/", {}, "", 10, options));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "request timed out");
    // Ten seconds leave room for a slow machine and still tell the 200 ms limit from the default.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the 60 s default applied";
}

TEST_F(HttpClient, ExactRequestBytes) {
    // One server takes the requests of all cases, and each session overwrites `seen_->request`
    // with its own.
    LoopbackServer server(*io_, answering(seen_, "HTTP/1.1 201 Created\r\ncontent-length: 0\r\n\r\n"));
    const std::string authority = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        std::string method, url;
        HttpHeaders headers;
        std::string body;
        std::string expected;
    };
    // The order is host, user-agent, the caller's headers as given with repeats kept, then
    // content-length. The last appears only with a body, here 13 for the 13 bytes of
    // `{"code":"AB"}`. A URL without a path asks for `/`, and host includes the port.
    const Case cases[] = {
        {"GET",
         "http://" + authority + "/healthz",
         {},
         "",
         "GET /healthz HTTP/1.1\r\nhost: " + authority + "\r\nuser-agent: sorvendale-bridge/0.4.2\r\n\r\n"},
        {"GET",
         "http://" + authority,
         {},
         "",
         "GET / HTTP/1.1\r\nhost: " + authority + "\r\nuser-agent: sorvendale-bridge/0.4.2\r\n\r\n"},
        {"GET",
         "http://" + authority + "/path?x=1",
         {},
         "",
         "GET /path?x=1 HTTP/1.1\r\nhost: " + authority + "\r\nuser-agent: sorvendale-bridge/0.4.2\r\n\r\n"},
        {"POST",
         "http://" + authority + "/v1/device/pair",
         {{"content-type", "application/json"}, {"x-a", "1"}, {"x-a", "2"}},
         "{\"code\":\"AB\"}",
         "POST /v1/device/pair HTTP/1.1\r\nhost: " + authority +
             "\r\nuser-agent: sorvendale-bridge/0.4.2\r\ncontent-type: application/json\r\nx-a: 1\r\nx-a: 2"
             "\r\ncontent-length: 13\r\n\r\n{\"code\":\"AB\"}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const auto r = run_task(*io_, http_request(c.method, c.url, c.headers, c.body, 100));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->status, 201);
        EXPECT_EQ(seen_->request, c.expected);
    }
}

TEST_F(HttpClient, RejectedBeforeSending) {
    // This server would answer 200, so a request that slipped through would turn into an ok Result
    // and leave its bytes in `seen_`.
    LoopbackServer server(*io_, answering(seen_, "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n"));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        std::string method, url;
        HttpHeaders headers;
        const char *error;
    };
    // The last case matters most: written out unchanged, the line break in the value would start a
    // second header.
    const Case cases[] = {
        {"GET", "ftp://host/", {}, "server must be http(s), got \"ftp://host/\""},
        {"GET", base + "/a b", {}, "invalid uri character"},
        {"GE T", base + "/", {}, "invalid HTTP method"},
        {"GET", base + "/", {{"x y", "1"}}, "invalid HTTP header name"},
        {"GET", base + "/", {{"x", "1\r\ninjected: yes"}}, "failed to parse header value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        const auto r = run_task(*io_, http_request(c.method, c.url, c.headers, "", 100));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // Checked once after the loop, since a single request sent by any case would have filled it.
    EXPECT_EQ(seen_->request, "");
}

TEST(UserAgent, Text) { EXPECT_EQ(user_agent(), "sorvendale-bridge/0.4.2"); }
