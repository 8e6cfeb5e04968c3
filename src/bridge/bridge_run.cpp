/*
 * Validates the configuration, then starts one bridge run as detached tasks on the caller's
 * executor. The driver and the signing key are built first, since a failure there must return
 * before the first co_spawn. The driver check, the health endpoint and the reconnect loop then run
 * side by side. Endpoint and loop get the same stop token, which the loop also cancels when it
 * ends, and the loop's outcome reaches the caller through the one-shot receiver in the returned
 * handle.
 */
#include "bridge/bridge_run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "bridge/healthz.hpp"
#include "net/io_error.hpp"
#include "platform/listen.hpp"
#include "protocol/pem.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "web/server.hpp"

namespace sorvendale {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Runs beside the bridge and ends with the check, at most 15 s after the start.
asio::awaitable<void> check_driver_at_start(Driver driver) {
    // Copied before the driver is moved away on the next line; the warning still needs it.
    const std::string name(driver.name());
    auto ready = co_await check_ready(std::move(driver), 15s);
    if (!ready) log_line("warning: driver " + name + " is not ready: " + ready.error());
}

// Each step runs only while `ec` is clear, so the text returned belongs to the first step that
// failed. The loopback address keeps the port out of reach of other computers.
Result<tcp::acceptor> listen_health(const asio::any_io_executor &executor, unsigned short port) {
    tcp::acceptor acceptor(executor);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Comes after open, which creates the native socket, and before bind, which claims the port.
    if (!ec) platform::allow_quick_rebind(acceptor, ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(io_error_text(ec));
    return acceptor;
}

// The health port is only a convenience: a busy one is a warning, not an error.
std::string health_listen_warning(unsigned short port, const std::string &error) {
    return "listen tcp 127.0.0.1:" + std::to_string(port) + ": " + error +
           " (is another Bridge running on this computer?)";
}

}  // namespace

asio::awaitable<Result<BridgeHandle>> run_bridge(const Config &config, StopToken stop,
                                                 BridgeOptions options) {
    auto driver = driver_from_config(config.driver, config.driver_options);
    if (!driver) co_return driver.failure();
    auto pkcs8 = pem_decode(config.private_key_pem, "PRIVATE KEY");
    if (!pkcs8) co_return fail("invalid private key PEM");
    auto key = signing_key_from_pkcs8(std::move(*pkcs8));
    if (!key) co_return key.failure();

    const auto executor = co_await asio::this_coro::executor;
    // The check gets its own copy, because `*driver` is used again for the state and the handle.
    asio::co_spawn(executor, check_driver_at_start(*driver), asio::detached);

    auto state = make_bridge_state(*driver, config.server, config.device_id,
                                   std::make_shared<const SigningKey>(std::move(*key)));
    log_line(std::string("Sorvendale Bridge " SORVENDALE_VERSION " starting (") + config.server + ")");

    auto listener = listen_health(executor, options.health_port);
    if (listener) {
        asio::co_spawn(executor, serve_http(std::move(*listener), healthz_service(), stop), asio::detached);
    } else {
        log_line("warning: " + health_listen_warning(options.health_port, listener.error()));
    }

    auto [sender, receiver] = make_oneshot<Status>();
    // The loop shares `state` with the handle but takes the only sender, so `done` gets its
    // outcome from the loop alone.
    asio::co_spawn(executor, run_reconnect_loop(state, stop, std::move(sender), std::move(options.reconnect)),
                   asio::detached);
    co_return BridgeHandle{std::move(*driver), std::move(state), std::move(receiver)};
}

}  // namespace sorvendale
