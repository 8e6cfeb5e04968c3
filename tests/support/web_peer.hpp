#pragma once
// Loopback peers for the local HTTP server: the server itself on a thread of its own with a
// recording handler, and a raw TCP client that sends exact bytes and reads answers with limits.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "web/server.hpp"

namespace sorvendale::testing {

// serve_http on 127.0.0.1 with an ephemeral port, driven by its own runtime on a thread.
class LoopbackWebServer {
public:
    using Respond = std::function<asio::awaitable<WebResponse>(WebRequest)>;

    explicit LoopbackWebServer(Respond respond, ServerLimits limits = {});
    ~LoopbackWebServer();
    LoopbackWebServer(const LoopbackWebServer &) = delete;
    LoopbackWebServer &operator=(const LoopbackWebServer &) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view target) const;

    // Cancels the server's token; the time of the cancellation is kept.
    void stop();
    std::chrono::steady_clock::time_point stopped_at() const { return stopped_at_; }
    // True once serve_http has ended within `limit`.
    bool wait_serve_ended(std::chrono::milliseconds limit);

    // Requests the handler was called with, in order; waits until `n` calls have begun.
    bool wait_calls(std::size_t n, std::chrono::milliseconds limit);
    std::vector<WebRequest> requests();

private:
    class Recorder;

    std::unique_ptr<asio::io_context> io_;
    StopToken stop_;
    std::chrono::steady_clock::time_point stopped_at_{};
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WebRequest> requests_;
    bool serve_ended_ = false;
    std::thread thread_;
};

struct RawAnswer {
    int status = 0;
    std::string head;  // status line and header lines, up to and including the blank line
    std::string body;  // content-length bytes
};

// A plain blocking TCP client to 127.0.0.1.
class RawClient {
public:
    explicit RawClient(std::uint16_t port);
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return fd_ >= 0; }
    // Writes all of `bytes`; false when the connection failed.
    bool send(std::string_view bytes);
    void shutdown_write();
    // One answer (head and a body of its content-length); nothing when the connection closed or
    // `limit` passed first.
    std::optional<RawAnswer> read_answer(std::chrono::milliseconds limit);
    // True when the server closed the connection within `limit` (what arrives is discarded).
    bool wait_closed(std::chrono::milliseconds limit);

private:
    // Reads more into `pending_`; false on close, error or the deadline.
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string pending_;
};

}  // namespace sorvendale::testing
