#include "main/commands.hpp"

namespace sorvendale {

// Placeholder until the command is built.
boost::asio::awaitable<Status> command_doctor(std::vector<std::string>, StopToken) {
    co_return fail("`sorvendale doctor` is not available in this build yet");
}

}  // namespace sorvendale
