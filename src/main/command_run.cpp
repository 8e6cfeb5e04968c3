#include "main/commands.hpp"

namespace sorvendale {

// Placeholder until the command is built.
boost::asio::awaitable<Status> command_run(std::vector<std::string>, StopToken) {
    co_return fail("`sorvendale run` is not available in this build yet");
}

}  // namespace sorvendale
