/*
 * Runs Chromium with a fresh profile and speaks the DevTools protocol to one of its pages. The
 * browser picks its own debugging port and writes it to a file in the profile; page_session then
 * asks that port over HTTP for a page's WebSocket address and opens a session on it. In a session,
 * send writes a command, and the wait methods read messages one by one until theirs arrives.
 * Whatever they read for someone else is sorted into stored results or events, so answers may be
 * collected in a different order from the commands. Nothing reads the socket between calls.
 */
#include "support/headless_chromium.hpp"

#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <fstream>
#include <stdexcept>

#include "support/desktop_app.hpp"
#include "support/devserver.hpp"

namespace sorvendale::testing {

namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const char *const k_chromium = "/usr/bin/chromium";

// "ws://127.0.0.1:PORT/PATH" split into the port and the path.
std::pair<std::string, std::string> split_ws_url(const std::string &url) {
    const std::string prefix = "ws://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0) throw std::runtime_error("not a loopback DevTools address: " + url);
    const auto slash = url.find('/', prefix.size());
    return {url.substr(prefix.size(), slash - prefix.size()), url.substr(slash)};
}

}  // namespace

DevToolsSession::DevToolsSession(const std::string &ws_url) : ws_(io_) {
    const auto [port, path] = split_ws_url(ws_url);
    beast::get_lowest_layer(ws_).connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
    // Sets the largest message that a read accepts to 64 MiB; a larger one fails the read.
    ws_.read_message_max(64 * 1024 * 1024);  // screenshots
    ws_.handshake("127.0.0.1:" + port, path);
}

DevToolsSession::~DevToolsSession() {
    // Closes the TCP socket without a WebSocket closing handshake, so the destructor does not wait
    // for the browser. The error code keeps close from throwing.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

nlohmann::json DevToolsSession::read(Clock::time_point deadline) {
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code error;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
        error = ec;
        done = true;
    });
    // The context counts as stopped after an earlier run ran out of work, and would return at once
    // without this restart.
    io_.restart();
    io_.run_until(deadline);
    if (!done) {
        // The pending handler refers to the local variables above. The read is cancelled and the
        // context run again so that the handler has finished before the exception leaves this
        // function.
        beast::get_lowest_layer(ws_).cancel();
        io_.restart();
        io_.run();
        throw std::runtime_error("the browser did not answer in time");
    }
    if (error) throw std::runtime_error("DevTools connection: " + error.message());
    return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
}

void DevToolsSession::keep(nlohmann::json message) {
    // Answers to commands carry the id of their command, events carry none.
    if (message.contains("id")) {
        const int id = message["id"].get<int>();
        results_[id] = std::move(message);
    } else {
        events_.push_back(std::move(message));
    }
}

int DevToolsSession::send(const std::string &method, const nlohmann::json &params) {
    // The id is what ties the later answer to this command, so it must be unique within the
    // session.
    const int id = next_id_++;
    ws_.text(true);
    ws_.write(boost::asio::buffer(nlohmann::json{{"id", id}, {"method", method}, {"params", params}}.dump()));
    return id;
}

nlohmann::json DevToolsSession::wait_result(int id, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The answer may already have been stored while another wait was reading; then nothing is read
    // here.
    while (!results_.count(id)) {
        nlohmann::json message = read(deadline);
        keep(std::move(message));
    }
    nlohmann::json message = std::move(results_[id]);
    // Removed before the error check, so a failed command leaves no entry behind either.
    results_.erase(id);
    if (message.contains("error")) throw std::runtime_error("DevTools error: " + message["error"].dump());
    return message["result"];
}

nlohmann::json DevToolsSession::call(const std::string &method, const nlohmann::json &params) {
    return wait_result(send(method, params));
}

nlohmann::json DevToolsSession::wait_event(const std::string &method, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if ((*it)["method"] == method) {
                nlohmann::json params = (*it)["params"];
                // Drops the match and all events before it. With A, B and C kept, waiting for B
                // leaves only C, so a later wait for A needs a new A. Wait for events in the order
                // in which they arrive.
                events_.erase(events_.begin(), it + 1);
                return params;
            }
        }
        nlohmann::json message = read(deadline);
        keep(std::move(message));
    }
}

nlohmann::json DevToolsSession::evaluate(const std::string &expression) {
    const nlohmann::json result = call(
        "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (result.contains("exceptionDetails")) {
        throw std::runtime_error("script failed: " + result["exceptionDetails"].dump());
    }
    // An expression without a JSON value, such as undefined, has no "value" member and gives null.
    return result["result"].value("value", nlohmann::json());
}

bool HeadlessChromium::available() { return ::access(k_chromium, X_OK) == 0; }

HeadlessChromium::HeadlessChromium() {
    std::vector<std::string> argv = {
        k_chromium,
        "--headless",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-domain-reliability",
        "--no-first-run",
        "--no-default-browser-check",
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
        "--window-size=900,1300",
        "--user-data-dir=" + (profile_ / "profile").string(),
        "--remote-debugging-port=0",
        "about:blank",
    };
    // Chromium refuses to run as root with its sandbox on. The flag goes in after the program path
    // and "--headless".
    if (::geteuid() == 0) argv.insert(argv.begin() + 2, "--no-sandbox");
    // The process member is declared after the profile directory and so is destroyed first: the
    // browser is ended before its profile is removed.
    process_ = std::make_unique<LiveProcess>(argv, std::map<std::string, std::optional<std::string>>{});
    const auto port_file = profile_ / "profile" / "DevToolsActivePort";
    // The port was given as 0, so the real one is known only from this file. It can exist before
    // it has content, hence the size check. The port is its first line, and the extraction below
    // stops there.
    if (!wait_until(
            [&] { return std::filesystem::exists(port_file) && std::filesystem::file_size(port_file) > 0; },
            30s)) {
        throw std::runtime_error("chromium did not start: " + process_->err());
    }
    std::ifstream in(port_file);
    in >> port_;
}

std::unique_ptr<DevToolsSession> HeadlessChromium::page_session() {
    std::string ws_url;
    // The page target may not be listed yet when the port is already open, so the list is fetched
    // again until one shows up.
    if (!wait_until(
            [&] {
                for (const auto &target : loopback_http(port_, "GET", "/json/list").json()) {
                    if (target["type"] == "page") {
                        ws_url = target["webSocketDebuggerUrl"];
                        return true;
                    }
                }
                return false;
            },
            10s)) {
        throw std::runtime_error("chromium has no page");
    }
    return std::make_unique<DevToolsSession>(ws_url);
}

}  // namespace sorvendale::testing
