#pragma once
// The seven console commands. Each lives in its own command_<name>.cpp.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/stop_token.hpp"

namespace sorvendale {

// Runs one command word ("pair", "run", "connect", "doctor", "test-send", "service", "unpair")
// with its arguments; creates the command's StopToken and starts `watch_ctrl_c`.
boost::asio::awaitable<Status> run_command(std::string word, std::vector<std::string> args);

// Cancels `stop` on Ctrl-C or another request to stop the program (SIGTERM, SIGHUP; on Windows
// also closing the console, sign-out, shutdown), then ends. Later requests leave the stop orderly.
boost::asio::awaitable<void> watch_ctrl_c(StopToken stop);

boost::asio::awaitable<Status> command_pair(std::vector<std::string> args, StopToken stop);
boost::asio::awaitable<Status> command_run(std::vector<std::string> args, StopToken stop);
boost::asio::awaitable<Status> command_connect(std::vector<std::string> args, StopToken stop);
boost::asio::awaitable<Status> command_doctor(std::vector<std::string> args, StopToken stop);
boost::asio::awaitable<Status> command_test_send(std::vector<std::string> args, StopToken stop);
boost::asio::awaitable<Status> command_service(std::vector<std::string> args, StopToken stop);
boost::asio::awaitable<Status> command_unpair(std::vector<std::string> args, StopToken stop);

}  // namespace sorvendale
