#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <mutex>

#include "platform/stop_request.hpp"

namespace sorvendale::platform {
namespace {

namespace asio = boost::asio;

void add_stop_signals(asio::signal_set &signals) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) signals.add(signal);
}

// Asio puts back the default action of a signal when its last signal_set goes away, and a
// signal arriving after the runtime is gone, while the process is on its way out, would still
// end it by that signal. This set of a runtime that never runs keeps the handlers installed.
void hold_handlers() {
    static std::mutex mutex;
    static asio::io_context *idle = nullptr;
    static asio::signal_set *held = nullptr;
    const std::lock_guard lock(mutex);
    if (held != nullptr) return;
    if (idle == nullptr) idle = new asio::io_context(1);
    auto *signals = new asio::signal_set(*idle);
    try {
        add_stop_signals(*signals);
    } catch (...) {
        delete signals;
        throw;
    }
    held = signals;
}

}  // namespace

asio::awaitable<void> next_stop_request() {
    hold_handlers();
    asio::signal_set signals(co_await asio::this_coro::executor);
    add_stop_signals(signals);
    co_await signals.async_wait(asio::use_awaitable);
}

}  // namespace sorvendale::platform
