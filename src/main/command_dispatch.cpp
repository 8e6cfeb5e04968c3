#include <boost/asio/detached.hpp>

#include "main/commands.hpp"
#include "platform/ctrl_c.hpp"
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

}  // namespace sorvendale
