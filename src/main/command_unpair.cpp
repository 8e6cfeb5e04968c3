#include "config/files.hpp"
#include "config/paths.hpp"
#include "main/commands.hpp"
#include "util/output.hpp"

namespace sorvendale {

// Only the local pairing goes; the server is not contacted, panel.key and bridge.log stay.
boost::asio::awaitable<Status> command_unpair(std::vector<std::string>, StopToken) {
    auto path = config_path();
    if (!path) co_return path.failure();
    if (auto removed = remove_file_if_exists(*path); !removed) co_return removed;
    write_stdout(
        "Removed local pairing. Also remove the device in the dashboard to revoke it on the server.\n");
    co_return Status{};
}

}  // namespace sorvendale
