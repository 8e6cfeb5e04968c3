#include <boost/asio/detached.hpp>
#include <exception>

#include "main/commands.hpp"
#include "platform/stop_request.hpp"
#include "util/runtime.hpp"

namespace sorvendale {

asio::awaitable<Status> run_command(std::string word, std::vector<std::string> args) {
    StopToken stop;
    // Left running: it ends with the runtime when the command is done.
    asio::co_spawn(co_await asio::this_coro::executor, watch_ctrl_c(stop), asio::detached);
    if (word == "pair") co_return co_await command_pair(std::move(args), stop);
    if (word == "run") co_return co_await command_run(std::move(args), stop);
    if (word == "connect") co_return co_await command_connect(std::move(args), stop);
    if (word == "doctor") co_return co_await command_doctor(std::move(args), stop);
    if (word == "test-send") co_return co_await command_test_send(std::move(args), stop);
    if (word == "service") co_return co_await command_service(std::move(args), stop);
    co_return co_await command_unpair(std::move(args), stop);
}

asio::awaitable<void> watch_ctrl_c(StopToken stop) {
    // A listener that cannot be set up cancels the token as a Ctrl-C would.
    try {
        co_await platform::next_stop_request();
    } catch (const std::exception &) {
    }
    stop.cancel();
}

}  // namespace sorvendale
