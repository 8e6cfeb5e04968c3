#pragma once
// Headless Chromium driven through the DevTools protocol over its WebSocket, for tests of the
// control page in a real browser. Host names other than 127.0.0.1 resolve to nothing in it, so
// the browser never reaches beyond loopback.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/live_process.hpp"
#include "support/sandbox.hpp"

namespace sorvendale::testing {

// One DevTools session on a target's WebSocket. Every call waits at most its limit and throws
// when it passes or the browser answers with an error.
class DevToolsSession {
public:
    explicit DevToolsSession(const std::string &ws_url);
    ~DevToolsSession();
    DevToolsSession(const DevToolsSession &) = delete;
    DevToolsSession &operator=(const DevToolsSession &) = delete;

    // Sends a command and gives its id without waiting.
    int send(const std::string &method, const nlohmann::json &params = nlohmann::json::object());
    // The result of command `id`; events that arrive meanwhile are kept for wait_event.
    nlohmann::json wait_result(int id, std::chrono::milliseconds limit = std::chrono::seconds(15));
    nlohmann::json call(const std::string &method, const nlohmann::json &params = nlohmann::json::object());
    // The parameters of the next event of that name (kept ones first).
    nlohmann::json wait_event(const std::string &method,
                              std::chrono::milliseconds limit = std::chrono::seconds(15));
    // Forgets the kept events.
    void clear_events() { events_.clear(); }

    // The value of a JavaScript expression in the page (awaiting a promise).
    nlohmann::json evaluate(const std::string &expression);

private:
    nlohmann::json read(std::chrono::steady_clock::time_point deadline);
    void keep(nlohmann::json message);

    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    int next_id_ = 1;
    std::deque<nlohmann::json> events_;
    std::map<int, nlohmann::json> results_;
};

// `chromium` with a profile of its own; nothing when it is not installed.
class HeadlessChromium {
public:
    static bool available();
    HeadlessChromium();

    // A session on the first page target.
    std::unique_ptr<DevToolsSession> page_session();

private:
    TempDir profile_;
    std::unique_ptr<LiveProcess> process_;
    unsigned short port_ = 0;
};

}  // namespace sorvendale::testing
