#pragma once
// The development server as a child process, and a small blocking HTTP client for loopback,
// for tests that need a real Sorvendale stand-in. See src/tools/devserver/main.cpp for its
// admin API.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/live_process.hpp"

namespace sorvendale::testing {

struct HttpAnswer {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// One request on a new connection to 127.0.0.1:port (10 s limit per read or write). Throws
// when the exchange fails.
HttpAnswer loopback_http(unsigned short port, const std::string &method, const std::string &target,
                         const std::string &body = "", const std::string &content_type = "");

// Read and write limits (10 s) on a blocking socket, so that a silent peer fails a test
// instead of hanging it.
void set_socket_timeouts(boost::asio::ip::tcp::socket::native_handle_type socket);

// Path of the built devserver program.
std::string devserver_path();

class DevServer {
public:
    // Starts the devserver with `args` (ports default to ephemeral ones) and waits for its
    // first line. Throws when it does not come up.
    explicit DevServer(std::vector<std::string> args = {});
    ~DevServer() = default;  // SIGTERM, then waits for the process
    DevServer(const DevServer &) = delete;
    DevServer &operator=(const DevServer &) = delete;

    // The device side's base address, such as "http://127.0.0.1:40123".
    const std::string &url() const { return url_; }
    unsigned short port() const { return port_; }
    unsigned short admin_port() const { return admin_port_; }

    // Standard output and error so far.
    std::string output() const;
    // Waits until the output contains `needle`.
    bool wait_for_output(std::string_view needle,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    HttpAnswer admin_get(const std::string &target) const;
    HttpAnswer admin_post(const std::string &target,
                          const nlohmann::json &params = nlohmann::json::object()) const;

    // Polls GET /admin/frames until at least `count` entries match (device and frame type may
    // be empty), and gives the matching entries (fewer when the time ran out).
    nlohmann::json wait_for_frames(const std::string &device, const std::string &type, std::size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The entry of GET /admin/devices for the device.
    nlohmann::json device(const std::string &device_id) const;

private:
    std::unique_ptr<LiveProcess> process_;
    std::string url_;
    unsigned short port_ = 0;
    unsigned short admin_port_ = 0;
};

}  // namespace sorvendale::testing
