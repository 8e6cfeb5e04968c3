#include <cstdio>

#include "main/commands.hpp"
#include "service/service.hpp"

namespace sorvendale {

boost::asio::awaitable<Status> command_service(std::vector<std::string> args, StopToken) {
    ServiceHost host = system_service_host();
    Result<std::string> printed = co_await service_command(host, std::move(args));
    if (!printed) co_return printed.failure();
    std::fwrite(printed->data(), 1, printed->size(), stdout);
    std::fflush(stdout);
    co_return Status{};
}

}  // namespace sorvendale
