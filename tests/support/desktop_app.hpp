#pragma once
// Fixtures for the desktop app's tests: a sandbox with its own configuration and start-at-sign-in
// places, a runtime on a thread of its own, the control page served on an ephemeral port, the
// supervisor on a thread, a fake browser and a web server on a fixed loopback port.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/app_context.hpp"
#include "desktop/desktop_worker.hpp"
#include "desktop/panel_service.hpp"
#include "support/devserver.hpp"
#include "support/sandbox.hpp"
#include "support/web_peer.hpp"

namespace sorvendale::testing {

// Polls `done` every 10 ms until it holds or `limit` passes; gives its last value.
bool wait_until(const std::function<bool()> &done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// A temporary directory holding config.json's directory and the start-at-sign-in places
// (SORVENDALE_CONFIG and XDG_CONFIG_HOME point into it while it lives).
class AppSandbox {
public:
    AppSandbox();

    const std::filesystem::path &dir() const { return dir_.path(); }
    std::string config_file() const { return (dir_ / "cfg" / "config.json").string(); }
    // A context on this sandbox's configuration with a fixed key.
    AppContextPtr make_context(const std::string &server = "http://127.0.0.1:9") const;
    // A paired config.json with a real P-256 key, for the dry-run driver.
    void write_paired_config(const std::string &server = "http://127.0.0.1:9") const;
    // Pairs with a fresh code of the devserver through pair_device (dry-run driver); gives the
    // device id. Throws on failure.
    std::string pair_with(DevServer &server) const;

    static constexpr const char *key = "0123456789abcdef0123456789abcdef";

private:
    TempDir dir_;
    ScopedEnv config_;
    ScopedEnv xdg_;
};

// A single-threaded runtime driven by a thread of its own until the end of the scope.
class RuntimeThread {
public:
    RuntimeThread();
    ~RuntimeThread();
    RuntimeThread(const RuntimeThread &) = delete;
    RuntimeThread &operator=(const RuntimeThread &) = delete;

    asio::io_context &io() { return *io_; }

    // Runs `task` on the runtime and waits for its result (rethrowing what it threw).
    template <class T>
    T run(asio::awaitable<T> task) {
        // Through a void task, so that T need not be default-constructible (Result<T> is not).
        std::optional<T> out;
        asio::co_spawn(*io_, store(std::move(task), out), asio::use_future).get();
        return std::move(*out);
    }
    void run(asio::awaitable<void> task) { asio::co_spawn(*io_, std::move(task), asio::use_future).get(); }
    void spawn(asio::awaitable<void> task);

private:
    template <class T>
    static asio::awaitable<void> store(asio::awaitable<T> task, std::optional<T> &out) {
        out.emplace(co_await std::move(task));
    }

    std::unique_ptr<asio::io_context> io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

// handle_panel_request served on 127.0.0.1 with an ephemeral port.
class PanelServer {
public:
    explicit PanelServer(AppContextPtr ctx, PanelLimits limits = {});
    std::uint16_t port() const { return server_.port(); }

private:
    LoopbackWebServer server_;
};

// One request as bytes: the request line, "host" (left out when empty), the extra header lines
// ("name: value"), a content length when there is a body, and the body.
std::string http_request_text(const std::string &method, const std::string &target,
                              const std::vector<std::string> &headers = {}, const std::string &body = "",
                              const std::string &host = "127.0.0.1:47301");

// Sends the request on a new connection and reads its answer (10 s limit).
std::optional<RawAnswer> http_exchange(std::uint16_t port, const std::string &request);

// Sends the request on a new connection and gives everything the server sends until it closes
// (10 s limit); for answers whose head announces a body that does not follow (HEAD).
std::string http_exchange_until_close(std::uint16_t port, const std::string &request);

// The header lines of an answer's head as (lower-case name, value), in order.
std::vector<std::pair<std::string, std::string>> answer_headers(const RawAnswer &answer);
std::optional<std::string> answer_header(const RawAnswer &answer, const std::string &name);

// The desktop supervisor on a runtime thread of its own, serving the control page on an
// ephemeral port. Cancels the context's shutdown and joins at the end of the scope.
class SupervisorThread {
public:
    SupervisorThread(AppContextPtr ctx, SupervisorTiming timing, bool background = true);
    ~SupervisorThread();
    SupervisorThread(const SupervisorThread &) = delete;
    SupervisorThread &operator=(const SupervisorThread &) = delete;
    std::uint16_t port() const { return port_; }
    // Waits until the worker thread has ended.
    bool wait_ended(std::chrono::milliseconds limit);

private:
    AppContextPtr ctx_;
    std::uint16_t port_ = 0;
    std::shared_ptr<std::promise<void>> ended_;
    std::future<void> ended_future_;
    std::thread thread_;
};

// A fake desktop opener first on PATH while it lives: "xdg-open" records its argument.
class FakeOpener {
public:
    FakeOpener();
    const std::filesystem::path &bin() const { return bin_; }
    std::string path_value() const;  // the PATH value with the fake first
    std::vector<std::string> opened() const;
    bool wait_opened(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    TempDir dir_;
    std::filesystem::path bin_;
    std::filesystem::path record_;
    ScopedEnv path_;
};

// Holds 127.0.0.1:`port` (only in *_fixedport_test.cpp files) without ever answering: a listener
// that never accepts, its one-place queue filled, so that further connection attempts get no
// reply at all.
class SilentPortHolder {
public:
    explicit SilentPortHolder(std::uint16_t port);

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor listener_;
    asio::ip::tcp::socket filler_;
};

// serve_http on 127.0.0.1 at a fixed port (only in *_fixedport_test.cpp files), answering every
// request with the status that `status` holds at that moment.
class FixedPortServer {
public:
    FixedPortServer(std::uint16_t port, std::uint16_t status);
    ~FixedPortServer();
    FixedPortServer(const FixedPortServer &) = delete;
    FixedPortServer &operator=(const FixedPortServer &) = delete;
    // Stops answering and releases the port.
    void stop();
    std::size_t requests() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<asio::io_context> io_;
    StopToken stop_;
    std::thread thread_;
};

}  // namespace sorvendale::testing
