/*
 * Collects the pairing code and flags into one request, hands it to pair_device and reports the
 * resulting device id and configuration path. Flags that were not given get defaults first.
 */
#include "client/pair_device.hpp"
#include "config/paths.hpp"
#include "main/commands.hpp"
#include "platform/computer_name.hpp"
#include "util/flags.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

// The flag's value when it was given (an empty one included), else `fallback()`.
template <class Fallback>
std::string flag_or(const ParsedFlags &flags, const std::string &name, Fallback fallback) {
    // The fallback is called only when the flag is absent, so a given --name avoids asking for the
    // computer name.
    const auto it = flags.values.find(name);
    return it != flags.values.end() ? it->second : std::string(fallback());
}

}  // namespace

boost::asio::awaitable<Status> command_pair(std::vector<std::string> args, StopToken) {
    std::string code;
    std::vector<std::string> flag_args = args;
    // A leading argument without "-" is the code and is removed before parsing: "CODE --name x"
    // leaves "--name x" for the flags.
    if (!args.empty() && (args[0].empty() || args[0][0] != '-')) {
        code = args[0];
        flag_args.erase(flag_args.begin());
    }
    auto flags =
        parse_flags(flag_args, {"server", "name", "driver", "kdeconnect-device", "messages-service"}, {});
    if (!flags) co_return flags.failure();
    // Covers a code written after the flags; a leading code takes precedence.
    if (code.empty() && !flags->positionals.empty()) code = flags->positionals.front();
    if (code.empty()) co_return fail("missing pairing code: sorvendale pair K7Q2-M9XD");

    PairRequest request;
    request.server = flag_or(*flags, "server", server_url);
    request.code = code;
    request.name = flag_or(*flags, "name", computer_name);
    request.driver = flag_or(*flags, "driver", [] { return "kdeconnect"; });
    request.kdeconnect_device = flag_or(*flags, "kdeconnect-device", [] { return ""; });
    request.service = flag_or(*flags, "messages-service", [] { return "sms"; });
    // Copied now because the request is moved into pair_device, and the success text still needs
    // both.
    const std::string name = request.name;
    const std::string driver = request.driver;

    auto paired = co_await pair_device(std::move(request));
    if (!paired) co_return paired.failure();
    write_stdout("Paired as " + quote(name) + " (" + paired->result.device_id + ") using the " + driver +
                 " driver.\nConfig: " + paired->config_path +
                 "\nNext: run `sorvendale run`, or `sorvendale service install` to keep it running.\n");
    co_return Status{};
}

}  // namespace sorvendale
