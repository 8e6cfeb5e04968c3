#include "config/paths.hpp"
#include "main/commands.hpp"
#include "util/output.hpp"

namespace sorvendale {

boost::asio::awaitable<Status> command_connect(std::vector<std::string>, StopToken) {
    std::string server = server_url();
    while (!server.empty() && server.back() == '/') server.pop_back();
    write_stdout("Every AI app connects to the same address:\n"
                 "\n"
                 "  " + server + "/mcp\n"
                 "\n"
                 "Add it in the app as a custom connector (a remote MCP server); the app asks you to sign in\n"
                 "to Sorvendale once. There is nothing to set up on this computer besides pairing it.\n"
                 "\n"
                 "The Sorvendale server keeps the texts the app sends, queues them while this computer or your\n"
                 "phone is offline (for up to 24 hours) and sends them to this Bridge, which delivers them.\n"
                 "Approvals: " + server + "/app/approvals\n");
    co_return Status{};
}

}  // namespace sorvendale
