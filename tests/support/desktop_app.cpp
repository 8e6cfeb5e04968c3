#include "support/desktop_app.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "client/pair_device.hpp"
#include "config/config.hpp"
#include "protocol/pem.hpp"
#include "protocol/signing_key.hpp"
#include "util/log.hpp"
#include "web/server.hpp"

namespace sorvendale::testing {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

AppSandbox::AppSandbox()
    : config_("SORVENDALE_CONFIG", (dir_ / "cfg" / "config.json").string()),
      xdg_("XDG_CONFIG_HOME", (dir_ / "xdg").string()) {
    std::filesystem::create_directories(dir_ / "cfg");
}

AppContextPtr AppSandbox::make_context(const std::string &server) const {
    return make_app_context(key, config_file(), "", server, StopToken{});
}

void AppSandbox::write_paired_config(const std::string &server) const {
    auto pkcs8 = generate_pkcs8_key();
    if (!pkcs8) throw std::runtime_error(pkcs8.error());
    Config config;
    config.server = server;
    config.device_id = "dev-1";
    config.account_id = "acct-1";
    config.name = "desk";
    config.private_key_pem = pem_encode("PRIVATE KEY", *pkcs8);
    config.driver = "dry-run";
    write_file(config_file(), config_to_json(config));
}

std::string AppSandbox::pair_with(DevServer &server) const {
    const std::string code = server.admin_post("/admin/codes").json()["code"];
    auto io = runtime();
    auto paired = run_to_completion(*io, pair_device({server.url(), code, "desk", "dry-run", "", "sms"}));
    if (!paired) throw std::runtime_error("pairing failed: " + paired.error());
    return paired->result.device_id;
}

RuntimeThread::RuntimeThread()
    : io_(runtime()), work_(io_->get_executor()), thread_([this] { io_->run(); }) {}

RuntimeThread::~RuntimeThread() {
    work_.reset();
    io_->stop();
    thread_.join();
    io_.reset();
}

void RuntimeThread::spawn(asio::awaitable<void> task) {
    asio::co_spawn(*io_, std::move(task), asio::detached);
}

PanelServer::PanelServer(AppContextPtr ctx, PanelLimits limits)
    : server_([ctx, limits](WebRequest request) {
          return handle_panel_request(ctx, std::move(request), limits);
      }) {}

std::string http_request_text(const std::string &method, const std::string &target,
                              const std::vector<std::string> &headers, const std::string &body,
                              const std::string &host) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    if (!host.empty()) text += "Host: " + host + "\r\n";
    for (const auto &line : headers) text += line + "\r\n";
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    return text + body;
}

std::optional<RawAnswer> http_exchange(std::uint16_t port, const std::string &request) {
    RawClient client(port);
    if (!client.send(request)) return std::nullopt;
    return client.read_answer(10s);
}

std::string http_exchange_until_close(std::uint16_t port, const std::string &request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string received;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
            received.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return received;
}

std::vector<std::pair<std::string, std::string>> answer_headers(const RawAnswer &answer) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::istringstream lines(answer.head);
    std::string line;
    std::getline(lines, line);  // the status line
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        headers.emplace_back(std::move(name), std::move(value));
    }
    return headers;
}

std::optional<std::string> answer_header(const RawAnswer &answer, const std::string &name) {
    for (auto &[n, v] : answer_headers(answer)) {
        if (n == name) return v;
    }
    return std::nullopt;
}

SupervisorThread::SupervisorThread(AppContextPtr ctx, SupervisorTiming timing, bool background)
    : ctx_(std::move(ctx)),
      ended_(std::make_shared<std::promise<void>>()),
      ended_future_(ended_->get_future()) {
    auto io = runtime();
    asio::ip::tcp::acceptor listener(*io, {asio::ip::make_address("127.0.0.1"), 0});
    port_ = listener.local_endpoint().port();
    thread_ = std::thread([io = std::move(io), ctx = ctx_, listener = std::move(listener), background, timing,
                           ended = ended_]() mutable {
        run_desktop_worker(std::move(io), std::move(ctx), std::move(listener), background, timing);
        ended->set_value();
    });
}

SupervisorThread::~SupervisorThread() {
    ctx_->shutdown.cancel();
    thread_.join();
}

bool SupervisorThread::wait_ended(std::chrono::milliseconds limit) {
    return ended_future_.wait_for(limit) == std::future_status::ready;
}

FakeOpener::FakeOpener()
    : bin_(dir_ / "bin"),
      record_(dir_ / "opened"),
      path_("PATH",
            (dir_ / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")) {
    std::filesystem::create_directories(bin_);
    write_script(bin_ / "xdg-open", "printf '%s\\n' \"$1\" >> '" + record_.string() + "'\n");
}

std::string FakeOpener::path_value() const { return std::getenv("PATH"); }

std::vector<std::string> FakeOpener::opened() const {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(record_)) return lines;
    std::istringstream in(read_file(record_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool FakeOpener::wait_opened(std::size_t count, std::chrono::milliseconds limit) const {
    return wait_until([&] { return opened().size() >= count; }, limit);
}

SilentPortHolder::SilentPortHolder(std::uint16_t port) : listener_(io_), filler_(io_) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    listener_.open(endpoint.protocol());
    listener_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    listener_.bind(endpoint);
    listener_.listen(0);
    filler_.connect(endpoint);  // takes the queue's one place; later attempts are dropped
}

struct FixedPortServer::Shared {
    std::mutex mutex;
    std::uint16_t status;
    std::size_t requests = 0;
};

namespace {

class FixedStatus final : public WebHandler {
public:
    explicit FixedStatus(std::shared_ptr<FixedPortServer::Shared> shared) : shared_(std::move(shared)) {}
    asio::awaitable<WebResponse> call(WebRequest) override {
        WebResponse response;
        {
            std::lock_guard lock(shared_->mutex);
            ++shared_->requests;
            response.status = shared_->status;
        }
        response.body = "{\"ok\":true}";
        co_return response;
    }

private:
    std::shared_ptr<FixedPortServer::Shared> shared_;
};

}  // namespace

FixedPortServer::FixedPortServer(std::uint16_t port, std::uint16_t status)
    : shared_(std::make_shared<Shared>()), io_(runtime()) {
    shared_->status = status;
    asio::ip::tcp::acceptor listener(*io_);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    listener.open(endpoint.protocol());
    listener.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    listener.bind(endpoint);
    listener.listen();
    auto handler = std::make_shared<FixedStatus>(shared_);
    asio::co_spawn(*io_, serve_http(std::move(listener), handler, stop_, ServerLimits{1s, 200ms}),
                   asio::detached);
    thread_ = std::thread([this] { io_->run(); });
}

FixedPortServer::~FixedPortServer() { stop(); }

void FixedPortServer::stop() {
    if (!thread_.joinable()) return;
    stop_.cancel();
    thread_.join();  // every task ends with the stop, the listener closed
    io_.reset();
}

std::size_t FixedPortServer::requests() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requests;
}

}  // namespace sorvendale::testing
