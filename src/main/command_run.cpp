#include "bridge/bridge_run.hpp"
#include "config/config.hpp"
#include "main/commands.hpp"
#include "util/flags.hpp"
#include "util/text.hpp"

namespace sorvendale {

// Lasts as long as the bridge run: until `stop` is cancelled (Ctrl-C, success) or the run
// ends by itself with an error.
boost::asio::awaitable<Status> command_run(std::vector<std::string> args, StopToken stop) {
    auto flags = parse_flags(args, {}, {});
    if (!flags) co_return flags.failure();
    if (!flags->positionals.empty())
        co_return fail("unexpected argument " + quote(flags->positionals.front()) +
                       " (usage: sorvendale run)");
    auto loaded = load_config();
    if (!loaded) co_return loaded.failure();

    auto handle = co_await run_bridge(loaded->config, std::move(stop));
    if (!handle) co_return handle.failure();
    auto outcome = co_await handle->done.wait();
    // A run whose sending end went away without a result counts as stopped.
    if (!outcome) co_return Status{};
    co_return std::move(*outcome);
}

}  // namespace sorvendale
