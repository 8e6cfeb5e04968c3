/*
 * Starts the devserver as a child process, learns its two ports from the line it prints, and talks
 * to its admin API over plain HTTP. The constructor has to finish first, because it sets the admin
 * port that the later calls use. Those calls go through loopback_http, which opens a new
 * connection for each request, so they share no connection state. Waiting for frames is done by
 * repeating such requests until enough entries are there or the time is up.
 */
#include "support/devserver.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <regex>
#include <stdexcept>

namespace sorvendale::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

HttpAnswer loopback_http(unsigned short port, const std::string &method, const std::string &target,
                         const std::string &body, const std::string &content_type) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // The limits need a native handle, which exists only once connect has opened the socket. The
    // connect itself is therefore not covered by them.
    set_socket_timeouts(socket.native_handle());
    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    if (!content_type.empty()) request.set(http::field::content_type, content_type);
    request.body() = body;
    // Derives the length header from the body, so it must come after the body is set.
    request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    HttpAnswer answer;
    // An error status such as 404 is an ordinary answer here; only a failed exchange throws.
    answer.status = static_cast<int>(response.result_int());
    answer.body = response.body();
    for (const auto &field : response) {
        std::string name(field.name_string());
        // The cast to unsigned char matters because tolower is undefined for negative char values.
        // When a header name repeats, the last value replaces the earlier ones in the map.
        for (auto &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers[name] = std::string(field.value());
    }
    return answer;
}

std::string devserver_path() { return SORVENDALE_TOOLS_DIR "/devserver/sorvendale-devserver"; }

DevServer::DevServer(std::vector<std::string> args) {
    std::vector<std::string> argv = {devserver_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<LiveProcess>(argv, std::map<std::string, std::optional<std::string>>{});
    static const std::regex first(
        R"(devserver listening on (https?://127\.0\.0\.1:(\d+)) admin http://127\.0\.0\.1:(\d+))");
    std::smatch m;
    // The newline shows that the first line is complete. The result is not checked because the
    // regex below decides; a child that dies without printing a line still costs the full 10
    // seconds.
    process_->wait_for_out("\n", std::chrono::seconds(10));
    // This copy must outlive the match, whose groups point into it, and it keeps the text for the
    // error after the process is destroyed.
    const std::string out_text = output();
    if (!std::regex_search(out_text, m, first)) {
        process_.reset();
        throw std::runtime_error("devserver did not start: " + out_text);
    }
    url_ = m[1];
    port_ = static_cast<unsigned short>(std::stoi(m[2]));
    admin_port_ = static_cast<unsigned short>(std::stoi(m[3]));
}

// Its events go to standard output; only a failure to start goes to standard error.
std::string DevServer::output() const { return process_->out() + process_->err(); }

bool DevServer::wait_for_output(std::string_view needle, std::chrono::milliseconds timeout) const {
    return process_->wait_for_out(needle, timeout);
}

HttpAnswer DevServer::admin_get(const std::string &target) const {
    return loopback_http(admin_port_, "GET", target);
}

HttpAnswer DevServer::admin_post(const std::string &target, const nlohmann::json &params) const {
    return loopback_http(admin_port_, "POST", target, params.dump(), "application/json");
}

nlohmann::json DevServer::wait_for_frames(const std::string &device, const std::string &type,
                                          std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string target = "/admin/frames?device=" + device + "&type=" + type;
    for (;;) {
        // An answer without "frames" gives null, whose size is 0, so polling goes on.
        nlohmann::json frames = admin_get(target).json()["frames"];
        // The time is checked after the request, so even a zero timeout asks once. The result can
        // hold more than `count` entries.
        if (frames.size() >= count || std::chrono::steady_clock::now() >= deadline) return frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

nlohmann::json DevServer::device(const std::string &device_id) const {
    // Held in a variable so that the list stays alive while the loop walks through a part of it.
    const nlohmann::json listed = admin_get("/admin/devices").json();
    for (const auto &d : listed["devices"])
        if (d["device_id"] == device_id) return d;
    // An unknown device gives a JSON null, not an exception.
    return nullptr;
}

}  // namespace sorvendale::testing
