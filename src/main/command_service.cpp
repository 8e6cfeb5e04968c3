/*
 * Runs the service subcommand against the system's service host and prints the text it returns,
 * unless that is empty; failures pass through.
 */
#include "main/commands.hpp"
#include "service/service.hpp"
#include "util/output.hpp"

namespace sorvendale {

boost::asio::awaitable<Status> command_service(std::vector<std::string> args, StopToken) {
    ServiceHost host = system_service_host();
    Result<std::string> printed = co_await service_command(host, std::move(args));
    if (!printed) co_return printed.failure();
    if (!printed->empty()) write_stdout(*printed);
    co_return Status{};
}

}  // namespace sorvendale
