#include "support/devserver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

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

void set_socket_timeouts(int fd) {
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

HttpAnswer loopback_http(unsigned short port, const std::string &method, const std::string &target,
                         const std::string &body, const std::string &content_type) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    set_socket_timeouts(socket.native_handle());
    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    if (!content_type.empty()) request.set(http::field::content_type, content_type);
    request.body() = body;
    request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    HttpAnswer answer;
    answer.status = static_cast<int>(response.result_int());
    answer.body = response.body();
    for (const auto &field : response) {
        std::string name(field.name_string());
        for (auto &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers[name] = std::string(field.value());
    }
    return answer;
}

std::string devserver_path() { return SORVENDALE_TOOLS_DIR "/devserver/sorvendale-devserver"; }

DevServer::DevServer(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = {devserver_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> raw;
    for (auto &a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        // A test process that dies must not leave its server behind.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execv(raw[0], raw.data());
        _exit(127);
    }
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] { read_output(fd); });
    static const std::regex first(
        R"(devserver listening on (https?://127\.0\.0\.1:(\d+)) admin http://127\.0\.0\.1:(\d+))");
    std::smatch m;
    wait_for_output("\n", std::chrono::seconds(10));
    const std::string out_text = output();
    if (!std::regex_search(out_text, m, first)) {
        stop();
        throw std::runtime_error("devserver did not start: " + out_text);
    }
    url_ = m[1];
    port_ = static_cast<unsigned short>(std::stoi(m[2]));
    admin_port_ = static_cast<unsigned short>(std::stoi(m[3]));
}

DevServer::~DevServer() { stop(); }

void DevServer::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
}

void DevServer::read_output(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
}

std::string DevServer::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

bool DevServer::wait_for_output(std::string_view needle, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return output_.find(needle) != std::string::npos; });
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
        nlohmann::json frames = admin_get(target).json()["frames"];
        if (frames.size() >= count || std::chrono::steady_clock::now() >= deadline) return frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

nlohmann::json DevServer::device(const std::string &device_id) const {
    const nlohmann::json listed = admin_get("/admin/devices").json();
    for (const auto &d : listed["devices"])
        if (d["device_id"] == device_id) return d;
    return nullptr;
}

}  // namespace sorvendale::testing
