/*
 * Runs the web server on loopback and checks what it sends and when it closes. A test starts a
 * LoopbackWebServer with a handler and limits, talks to it through curl or a RawClient that sends
 * exact bytes, then looks at the answers, the closing time and the requests that reached the
 * handler. The handler's progress is not tied to the client's sends, so tests call wait_calls
 * before stopping a busy server and wait_serve_ended before probing a stopped one. Where a limit
 * must fire, a lower bound just under it is paired with a generous upper one.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "support/sandbox.hpp"
#include "support/web_peer.hpp"
#include "util/log.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The first value limits how long a request head may take, the second how long a connection may
// stay open after a stop. Both are far below the shipped 10 s and 3 s, so a test can tell which
// set applied.
const ServerLimits fast_limits{300ms, 500ms};

// The cast drops the fraction of a millisecond, so a result can be slightly below the real time
// but not above it. Lower bounds in the tests need room for that.
std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Mirrors the parsed request as text, one line each for the target, the query pairs, the form
// field "name" and the body size. The last line has no newline here because text_response adds it.
asio::awaitable<WebResponse> echo(WebRequest r) {
    std::string text = r.method + " " + r.path + "\n";
    for (const auto &[name, value] : r.query) text += name + "=" + value + "\n";
    text += "form=" + form_value(r, "name") + "\n";
    text += "body-size=" + std::to_string(r.body.size());
    co_return text_response(200, text);
}

// The timer wait suspends only this coroutine, so the server can go on with other work during the
// delay. The captured delay lives in the closure and not in the coroutine's frame, so the closure
// must stay alive while the coroutine uses it.
LoopbackWebServer::Respond answer_after(Duration delay) {
    return [delay](WebRequest) -> asio::awaitable<WebResponse> {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
        co_return text_response(200, "done");
    };
}

// Each field in extra must bring its own CRLF, since the one added after it is the empty line that
// ends the head. Without it the next field would join the value before it.
std::string get(std::string_view target, std::string_view extra = "") {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) + "\r\n";
}

std::string post(std::string_view body) {
    return "POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
}

// Gives one chunk with its size in hex, as the chunked format requires: a size of 10 gives "a",
// CRLF, ten letters c and CRLF. The closing zero chunk is left to the caller.
std::string chunk(std::size_t size) {
    char head[32];
    std::snprintf(head, sizeof head, "%zx\r\n", size);
    return head + std::string(size, 'c') + "\r\n";
}

// Stops the server while a handler that outlasts every limit runs; gives how long the
// connection then stayed open.
std::chrono::milliseconds open_after_stop(const ServerLimits &limits) {
    LoopbackWebServer server(answer_after(30s), limits);
    RawClient client(server.port());
    EXPECT_TRUE(client.send(get("/slow")));
    // The handler must be running before the stop. A stop that came earlier would find an idle
    // connection, which closes at once, and the close limit would not be measured.
    EXPECT_TRUE(server.wait_calls(1, 5s));
    server.stop();
    EXPECT_TRUE(client.wait_closed(10s));
    return since(server.stopped_at());
}

ProcessResult curl(const std::vector<std::string> &args) {
    // With -i the response head is printed before the body, which the tests search. The noproxy
    // star keeps proxy settings of the environment from diverting loopback requests, and -sS hides
    // progress but still reports errors.
    std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "-i", "--noproxy", "*", "--max-time", "20"};
    // A body sent with "Expect: 100-continue" waits up to 10 s for the go-ahead, not curl's 1 s.
    argv.insert(argv.end(), {"--expect100-timeout", "10"});
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process_sync(argv);
}

}  // namespace

TEST(WebServerCurl, OrdinaryRequests) {
    LoopbackWebServer server(echo, fast_limits);
    TempDir dir;
    write_file(dir / "big", std::string(300000, 'x'));
    // In the second case "name" is in both places: the query line shows "query" while the form
    // line shows the decoded body value. Its body size of 22 counts the bytes as sent, before
    // decoding.
    const struct {
        std::vector<std::string> args;
        std::string expected_body;
    } cases[] = {
        {{server.url("/status.json?k=a%20b&k=z")}, "GET /status.json\nk=a b\nk=z\nform=\nbody-size=0\n"},
        {{"-d", "name=J%C3%BCrgen+X&n=1", server.url("/form?name=query")},
         "POST /form\nname=query\nform=J\xC3\xBCrgen X\nbody-size=22\n"},
        {{"-X", "PUT", "--data-binary", "@" + (dir / "big").string(), server.url("/up")},
         "PUT /up\nform=\nbody-size=300000\n"},
    };
    for (const auto &c : cases) {
        const auto start = Clock::now();
        const ProcessResult r = curl(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // A large body is sent with "Expect: 100-continue"; it must not wait out curl's pause.
        EXPECT_LT(since(start), 5s);
        EXPECT_TRUE(r.out.starts_with("HTTP/1.1 200 OK\r\n")) << r.out;
        EXPECT_NE(r.out.find("\r\ncontent-type: text/plain; charset=utf-8\r\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\r\nx-content-type-options: nosniff\r\n"), std::string::npos) << r.out;
        const auto at = r.out.find("\r\n\r\n");
        ASSERT_NE(at, std::string::npos);
        // Skips the four bytes of the empty line, so the whole rest must equal the expected body
        // and extra output would fail too.
        EXPECT_EQ(r.out.substr(at + 4), c.expected_body);
    }
}

TEST(WebServerCurl, HeadRequestGetsLengthWithoutBody) {
    LoopbackWebServer server(echo, fast_limits);
    const ProcessResult r = curl({"-I", server.url("/x")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("HTTP/1.1 200 OK\r\n")) << r.out;
    // The length must be that of the body the handler produced, although none is sent: 8 + 6 + 12
    // = 26 bytes for the three lines, each with its newline.
    const std::string length = std::to_string(std::string("HEAD /x\nform=\nbody-size=0\n").size());
    EXPECT_NE(r.out.find("\r\nContent-Length: " + length + "\r\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\r\n\r\n")) << r.out;
}

TEST(WebServerWire, HandlerAnswerIsCleanedOnTheWire) {
    // Rows give headers, body and status in that order. A status outside 100 to 999 goes out as
    // 500, so 42, 0 and 1000 change while 999 stays. Answers with 100 and 204 lose body and
    // length. Header names are sent in lower case, and fields with an empty or malformed name or a
    // control character other than tab in the value are dropped.
    const struct {
        WebResponse response;
        std::string status_line;
        std::vector<std::string> present;  // in this order
        std::vector<std::string> absent;
        std::string body;
    } cases[] = {
        {{{}, "x", 42}, "HTTP/1.1 500 ", {"\r\nContent-Length: 1\r\n"}, {}, "x"},
        {{{}, "x", 999}, "HTTP/1.1 999 ", {}, {}, "x"},
        {{{}, "x", 0}, "HTTP/1.1 500 ", {}, {}, "x"},
        {{{}, "x", 1000}, "HTTP/1.1 500 ", {}, {}, "x"},
        {{{}, "x", 100}, "HTTP/1.1 100 ", {}, {"Content-Length"}, ""},
        {{{{"content-length", "5"}}, "x", 204},
         "HTTP/1.1 204 ",
         {},
         {"Content-Length", "content-length"},
         ""},
        {{{{"x-good", "1"},
           {"x-bad", "a\nb"},
           {"bad name", "v"},
           {"", "v"},
           {"X-Upper", "u"},
           {"x-del", "a\x7F"},
           {"x-cr", "a\rb"},
           {"x-tab", "a\tb"},
           {"x-high", "caf\xC3\xA9"},
           {"x-twice", "1"},
           {"x-twice", "2"}},
          "the body",
          200},
         "HTTP/1.1 200 OK",
         {"\r\nx-good: 1\r\n", "\r\nx-upper: u\r\n", "\r\nx-tab: a\tb\r\n", "\r\nx-high: caf\xC3\xA9\r\n",
          "\r\nx-twice: 1\r\nx-twice: 2\r\n", "\r\nContent-Length: 8\r\n"},
         {"x-bad", "bad name", ": v\r\n", "x-del", "x-cr", "X-Upper"},
         "the body"},
    };
    std::size_t index = 0;
    LoopbackWebServer server(
        [&](WebRequest r) -> asio::awaitable<WebResponse> {
            // The path carries the row number, so "/6" answers with the seventh row. The table is
            // captured by reference and declared before the server, so it outlives the handler.
            co_return cases[std::stoul(r.path.substr(1))].response;
        },
        fast_limits);
    // One connection serves all rows. Stray body bytes after one answer would therefore spoil the
    // reading of the next.
    RawClient client(server.port());
    for (const auto &c : cases) {
        ASSERT_TRUE(client.send(get("/" + std::to_string(index++))));
        const auto answer = client.read_answer(5s);
        ASSERT_TRUE(answer) << c.status_line;
        EXPECT_TRUE(answer->head.starts_with(c.status_line)) << answer->head;
        std::size_t from = 0;
        for (const auto &line : c.present) {
            const auto at = answer->head.find(line, from);
            EXPECT_NE(at, std::string::npos) << line << " in " << answer->head;
            // The next search starts at this match and not behind it, because neighbouring fields
            // share a CRLF: it ends one pattern and begins the next. Starting behind it would miss
            // a field that follows directly.
            if (at != std::string::npos) from = at;
        }
        for (const auto &text : c.absent) EXPECT_EQ(answer->head.find(text), std::string::npos) << text;
        EXPECT_EQ(answer->body, c.body);
    }
}

TEST(WebServerWire, BodyLimit) {
    const std::string too_large_body = "request body too large\n";
    // The last row announces 100 bytes, sends ten and closes its sending side, so the body can
    // never be completed; the server still answers, with the same 413 as for an oversized body.
    const struct {
        const char *name;
        std::string request;
        bool half_close;
        int status;
        bool handled;
    } cases[] = {
        {"exactly the limit", post(std::string(max_request_body, 'b')), false, 200, true},
        {"one byte over", post(std::string(max_request_body + 1, 'b')), false, 413, false},
        {"chunked, exactly the limit",
         "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(max_request_body - 1) +
             chunk(1) + "0\r\n\r\n",
         false, 200, true},
        {"chunked, one byte over",
         "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(max_request_body) +
             chunk(1) + "0\r\n\r\n",
         false, 413, false},
        {"body breaks off", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nonly ten..", true, 413,
         false},
    };
    for (const auto &c : cases) {
        // A fresh server for each row makes the request count start at zero, so it shows whether
        // this very request reached the handler.
        LoopbackWebServer server(echo, fast_limits);
        RawClient client(server.port());
        ASSERT_TRUE(client.send(c.request)) << c.name;
        if (c.half_close) client.shutdown_write();
        const auto answer = client.read_answer(10s);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name;
        EXPECT_EQ(server.requests().size(), c.handled ? 1u : 0u) << c.name;
        if (c.handled) {
            // The newline in the pattern ends the number; without it a larger size that begins
            // with the same digits would match as well.
            EXPECT_NE(answer->body.find("body-size=" + std::to_string(max_request_body) + "\n"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(answer->body, too_large_body) << c.name;
        EXPECT_NE(answer->head.find("\r\ncontent-type: text/plain; charset=utf-8\r\n"), std::string::npos);
        EXPECT_NE(answer->head.find("\r\nx-content-type-options: nosniff\r\n"), std::string::npos);
        EXPECT_TRUE(client.wait_closed(3s)) << c.name;
    }
}

// A head whose body length is unclear is refused with 400 and the connection closed: what follows
// it (here a second request) is never served, and the handler sees nothing.
TEST(WebServerWire, UnclearBodyFramingIsRefusedAndCloses) {
    const std::string smuggled = get("/smuggled");
    const std::string chunked_body = "5\r\nhello\r\n0\r\n\r\n";
    // Puts the second request directly behind the first in the same send. If the first is refused
    // these bytes must be ignored, and if it is served they must be read as the next request.
    const auto with = [&](std::string_view fields, std::string_view body = "") {
        return "POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(fields) + "\r\n" + std::string(body) +
               smuggled;
    };
    // A body is clear here when chunked is the last transfer coding, appears once and comes
    // without a Content-Length. Codings on separate lines count as one list, so gzip followed by a
    // chunked line is served while the reverse is refused. Spaces and letter case do not matter,
    // as "gzip , Chunked" shows.
    const struct {
        const char *name;
        std::string request;
        bool served;
    } cases[] = {
        {"gzip alone", with("Transfer-Encoding: gzip\r\n"), false},
        {"chunked then gzip", with("Transfer-Encoding: chunked, gzip\r\n"), false},
        {"identity", with("Transfer-Encoding: identity\r\n"), false},
        {"empty value", with("Transfer-Encoding: \r\n"), false},
        {"chunked twice on one line", with("Transfer-Encoding: chunked, chunked\r\n"), false},
        {"chunked, then gzip on a line of its own",
         with("Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n"), false},
        {"length, then chunked", with("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n"), false},
        {"chunked, then length", with("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n"), false},
        {"gzip, then length", with("Transfer-Encoding: gzip\r\nContent-Length: 3\r\n"), false},
        {"length, then gzip", with("Content-Length: 3\r\nTransfer-Encoding: gzip\r\n"), false},
        {"chunked", with("Transfer-Encoding: chunked\r\n", chunked_body), true},
        {"gzip, chunked", with("Transfer-Encoding: gzip , Chunked\r\n", chunked_body), true},
        {"gzip, then chunked on a line of its own",
         with("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunked_body), true},
    };
    for (const auto &c : cases) {
        LoopbackWebServer server(echo, fast_limits);
        RawClient client(server.port());
        ASSERT_TRUE(client.send(c.request)) << c.name;
        const auto answer = client.read_answer(5s);
        ASSERT_TRUE(answer) << c.name;
        if (!c.served) {
            EXPECT_EQ(answer->status, 400) << c.name;
            EXPECT_EQ(answer->body, "400 bad request\n") << c.name;
            EXPECT_NE(answer->head.find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
            EXPECT_TRUE(client.wait_closed(3s)) << c.name;
            EXPECT_TRUE(server.requests().empty()) << c.name;
            continue;
        }
        EXPECT_EQ(answer->status, 200) << c.name;
        // The size of 5 is that of "hello" with the chunk framing removed. A gzip coding in front
        // changes nothing: the payload is handed on as it came.
        EXPECT_EQ(answer->body, "POST /p\nform=\nbody-size=5\n") << c.name;
        // Nothing more was sent, so this answer can only belong to the request that followed the
        // body.
        const auto next = client.read_answer(5s);
        ASSERT_TRUE(next) << c.name;
        EXPECT_TRUE(next->body.starts_with("GET /smuggled\n")) << c.name;
        EXPECT_EQ(server.requests().size(), 2u) << c.name;
    }
}

TEST(WebServerWire, OneEmptyLineBeforeARequestIsIgnored) {
    LoopbackWebServer server(echo, fast_limits);
    RawClient client(server.port());
    ASSERT_TRUE(client.send("\r\n" + get("/first")));
    const auto first = client.read_answer(5s);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->body.starts_with("GET /first\n")) << first->body;
    // After a body, as some clients send it, and split across writes.
    ASSERT_TRUE(client.send(post("ab") + "\r"));
    const auto second = client.read_answer(5s);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->body.starts_with("POST /p\n")) << second->body;
    // Gives the server time to read the lone CR by itself. Without the pause CR and LF could
    // arrive together and the split would go untested.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(client.send("\n" + get("/third")));
    const auto third = client.read_answer(5s);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->body.starts_with("GET /third\n")) << third->body;
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(WebServerWire, UnfinishedHeadIsDisconnected) {
    // The heads stop after the request line, inside a field and before the first byte, so a
    // connection that sends nothing is held to the limit too.
    const char *heads[] = {"GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ", ""};
    LoopbackWebServer server(echo, fast_limits);
    for (const char *head : heads) {
        RawClient client(server.port());
        const auto start = Clock::now();
        ASSERT_TRUE(client.send(head));
        EXPECT_TRUE(client.wait_closed(8s)) << head;
        // The clock starts after the client has connected, when the server may already be
        // counting, so the bound is 250 ms and not the full 300 ms.
        EXPECT_GE(since(start), 250ms) << head;
        EXPECT_LT(since(start), 5s) << head << ": the 10 s default applied";
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(WebServerWire, KeepAliveCarriesRequestsAndLimitsEachHead) {
    LoopbackWebServer server(echo, fast_limits);
    RawClient client(server.port());
    ASSERT_TRUE(client.send(get("/one")));
    const auto first = client.read_answer(5s);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->body.starts_with("GET /one\n"));
    // Longer than a head may take in total, so the second head's limit is its own.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(client.send(get("/two", "X-Extra: 1\r\n")));
    const auto second = client.read_answer(5s);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->body.starts_with("GET /two\n"));

    const auto start = Clock::now();
    ASSERT_TRUE(client.send("GET /three HTTP/1.1\r\n"));
    EXPECT_TRUE(client.wait_closed(8s));
    EXPECT_GE(since(start), 250ms);
    EXPECT_LT(since(start), 5s) << "the 10 s default applied";
    // The unfinished third head must not reach the handler, so the count stays at the two answered
    // requests.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(WebServerWire, ConnectionCloseIsHonoured) {
    LoopbackWebServer server(echo);  // a head limit of 10 s: only the request closes the connection
    RawClient client(server.port());
    ASSERT_TRUE(client.send(get("/", "Connection: close\r\n")));
    const auto answer = client.read_answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->head.find("\r\nConnection: close\r\n"), std::string::npos) << answer->head;
    EXPECT_TRUE(client.wait_closed(5s));
}

TEST(WebServerStop, InFlightRequestIsFinishedThenClosed) {
    // The handler needs 200 ms while the close limit is 10 s, so an early close shows that the
    // connection ends with the answer and not with the limit.
    LoopbackWebServer server(answer_after(200ms), ServerLimits{300ms, 10s});
    RawClient client(server.port());
    ASSERT_TRUE(client.send(get("/slow")));
    ASSERT_TRUE(server.wait_calls(1, 5s));
    server.stop();
    const auto answer = client.read_answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "done\n");
    EXPECT_NE(answer->head.find("\r\nConnection: close\r\n"), std::string::npos) << answer->head;
    EXPECT_TRUE(client.wait_closed(5s));
    EXPECT_LT(since(server.stopped_at()), 5s) << "the 10 s close limit was waited out";

    ASSERT_TRUE(server.wait_serve_ended(5s));
    RawClient late(server.port());
    // The late client may fail at any step: connecting, sending or getting an answer. The chain
    // stops at the first failure, and only a full answer fails the test.
    EXPECT_FALSE(late.connected() && late.send(get("/late")) && late.read_answer(1s));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(WebServerStop, LongRequestIsDroppedAtTheCloseLimit) {
    const auto open = open_after_stop(fast_limits);
    // The limit is 500 ms; the lower bound leaves 50 ms for rounding and for the moment at which
    // the stop is recorded.
    EXPECT_GE(open, 450ms);
    EXPECT_LT(open, 5s) << "the handler's 30 s were waited out";
}

TEST(WebServerStop, IdleConnectionsCloseAtOnce) {
    LoopbackWebServer server(echo, ServerLimits{10s, 10s});
    // The two clients cover both kinds of idle connection: one that has sent nothing and one kept
    // open after an answered request.
    RawClient idle(server.port());
    RawClient used(server.port());
    ASSERT_TRUE(used.send(get("/")));
    ASSERT_TRUE(used.read_answer(5s));
    server.stop();
    // Well before either limit.
    EXPECT_TRUE(idle.wait_closed(5s));
    EXPECT_TRUE(used.wait_closed(5s));
    ASSERT_TRUE(server.wait_serve_ended(5s));
    EXPECT_FALSE(RawClient(server.port()).connected());
}

// The limits as shipped; each test waits out one of them in full.
TEST(WebServerSlow, HeadLimitIsTenSeconds) {
    LoopbackWebServer server(echo);
    RawClient client(server.port());
    const auto start = Clock::now();
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(client.wait_closed(20s));
    EXPECT_GE(since(start), 9900ms);
    EXPECT_LT(since(start), 14s);
}

TEST(WebServerSlow, CloseLimitIsThreeSeconds) {
    // Default limits are used here, so the bounds around 3 s fail if the shipped close limit
    // changes.
    const auto open = open_after_stop(ServerLimits{});
    EXPECT_GE(open, 2900ms);
    EXPECT_LT(open, 6s);
}

TEST(WebServerWire, HandlerFailureIsLoggedAndEndsTheConnection) {
    TempDir dir;
    set_log_file(std::fopen((dir / "log").c_str(), "a"));
    {
        // The inner scope destroys client and server before the log file is detached and read.
        LoopbackWebServer server(
            [](WebRequest) -> asio::awaitable<WebResponse> {
                throw std::runtime_error("handler broke");
                // Never reached, but it makes the lambda a coroutine. Without it the exception
                // would leave the plain call instead of the awaited handler.
                co_return WebResponse{};
            },
            fast_limits);
        RawClient client(server.port());
        ASSERT_TRUE(client.send(get("/")));
        EXPECT_TRUE(client.wait_closed(5s));
    }
    set_log_file(nullptr);
    EXPECT_NE(read_file(dir / "log").find("warning: local HTTP connection failed: handler broke"),
              std::string::npos);
}
