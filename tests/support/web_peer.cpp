/*
 * Runs the HTTP server inside the test process and talks to it at the level of raw bytes. The
 * server's coroutine and its handler run on one background thread, while the test waits on a
 * condition variable for recorded requests or for the end of serving. Requests and the end flag
 * are shared under one mutex. RawClient keeps received bytes in a buffer between calls, so answers
 * are cut from the stream one after another.
 */
#include "support/web_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <cerrno>
#include <cstdlib>

namespace sorvendale::testing {

using Clock = std::chrono::steady_clock;

// Notes each request under the owner's lock and only then runs the test's responder. wait_calls
// can therefore see a call whose answer is still pending. It refers to the owner, which must
// outlive it.
class LoopbackWebServer::Recorder : public WebHandler {
public:
    Recorder(LoopbackWebServer &owner, Respond respond) : owner_(owner), respond_(std::move(respond)) {}

    asio::awaitable<WebResponse> call(WebRequest request) override {
        {
            std::lock_guard lock(owner_.mutex_);
            // Stored as a copy, because the request itself is moved on to the responder below.
            owner_.requests_.push_back(request);
        }
        owner_.changed_.notify_all();
        co_return co_await respond_(std::move(request));
    }

private:
    LoopbackWebServer &owner_;
    Respond respond_;
};

LoopbackWebServer::LoopbackWebServer(Respond respond, ServerLimits limits) : io_(runtime()) {
    // Port 0 lets the system choose a free port. The acceptor listens from here on, so a client
    // may connect before the thread has started; its connection waits in the backlog.
    asio::ip::tcp::acceptor listener(*io_, {asio::ip::make_address("127.0.0.1"), 0});
    port_ = listener.local_endpoint().port();
    auto handler = std::make_shared<Recorder>(*this, std::move(respond));
    // The completion handler runs however serve_http ends, with or without an exception, so
    // waiters are released in both cases.
    asio::co_spawn(*io_, serve_http(std::move(listener), handler, stop_, limits), [this](std::exception_ptr) {
        {
            std::lock_guard lock(mutex_);
            serve_ended_ = true;
        }
        changed_.notify_all();
    });
    thread_ = std::thread([this] { io_->run(); });
}

// The order matters: cancel, wait for the serving to end, stop the loop by force after 15 seconds,
// join, and then destroy the context while the members its tasks refer to still exist.
LoopbackWebServer::~LoopbackWebServer() {
    stop_.cancel();
    // Every connection ends within its close limit once stopped; this guards against a hung test.
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(15), [this] { return serve_ended_; })) io_->stop();
    }
    thread_.join();
    io_.reset();  // pending tasks may still refer to the recorder
}

std::string LoopbackWebServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

void LoopbackWebServer::stop() {
    stopped_at_ = Clock::now();
    stop_.cancel();
}

bool LoopbackWebServer::wait_serve_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return serve_ended_; });
}

bool LoopbackWebServer::wait_calls(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

std::vector<WebRequest> LoopbackWebServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Failure to connect does not throw; fd_ goes back to -1 and connected() tells the test.
RawClient::RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ten seconds for a blocked send, so that a server which stops reading makes send() fail
    // instead of hanging the test.
    timeval send_limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        // One call may take just part of the bytes, so the loop drops what was sent and goes on.
        // MSG_NOSIGNAL turns a closed peer into an error result instead of SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
}

void RawClient::shutdown_write() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool RawClient::fill(Clock::time_point deadline) {
    if (fd_ < 0) return false;
    for (;;) {
        // The time left is worked out anew after each interruption, so signals cannot stretch the
        // deadline. Less than a whole millisecond rounds to 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

// One deadline covers head and body together. Bytes beyond this answer stay in pending_ for the
// next call, so several answers on one connection can be read in turn.
std::optional<RawAnswer> RawClient::read_answer(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(deadline)) return std::nullopt;
    }
    RawAnswer answer;
    answer.head = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    // In "HTTP/1.1 200 OK" the code starts at offset 9, and the size check makes sure its three
    // digits are present.
    if (answer.head.size() > 12) answer.status = std::atoi(answer.head.c_str() + 9);
    // Without a content-length header the length stays 0 and the body is empty. Both spellings are
    // tried because the search is case-sensitive.
    std::size_t length = 0;
    for (const std::string name : {"\r\ncontent-length: ", "\r\nContent-Length: "}) {
        const std::size_t at = answer.head.find(name);
        if (at != std::string::npos)
            length = std::strtoul(answer.head.c_str() + at + name.size(), nullptr, 10);
    }
    while (pending_.size() < length) {
        if (!fill(deadline)) return std::nullopt;
    }
    answer.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return answer;
}

bool RawClient::wait_closed(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (fd_ >= 0 && Clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // End of file and errors such as a reset both count as closed. An interruption, or
        // received data, leads to another round until the deadline.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
    return false;
}

}  // namespace sorvendale::testing
