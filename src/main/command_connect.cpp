/*
 * Prints the address that AI apps connect to and the page for approvals, both built from the
 * server URL. It takes no notice of its arguments or the stop token.
 */
#include "config/paths.hpp"
#include "main/commands.hpp"
#include "util/output.hpp"

namespace sorvendale {

boost::asio::awaitable<Status> command_connect(std::vector<std::string>, StopToken) {
    // Trailing slashes go so that the paths added below do not double them: a URL ending in "//"
    // still gives a single "/" before "mcp".
    std::string server = server_url();
    while (!server.empty() && server.back() == '/') server.pop_back();
    const std::string lines[] = {
        "Every AI app connects to the same address:",
        "",
        "  " + server + "/mcp",
        "",
        "Add it in the app as a custom connector (a remote MCP server); the app asks you to sign in",
        "to Sorvendale once. There is nothing to set up on this computer besides pairing it.",
        "",
        "The Sorvendale server keeps the texts the app sends, queues them while this computer or your",
        "phone is offline (for up to 24 hours) and sends them to this Bridge, which delivers them.",
        "Approvals: " + server + "/app/approvals",
    };
    std::string text;
    for (const auto &line : lines) text += line + "\n";
    write_stdout(text);
    co_return Status{};
}

}  // namespace sorvendale
