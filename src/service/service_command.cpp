/*
 * Checks the action word of the `service` command, gathers the paths an installation needs and
 * runs helper programs through the host's runner. The system's own service_install and
 * service_uninstall do the actual work, and their errors go back to the caller unchanged.
 */
#include <filesystem>

#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "service/service.hpp"
#include "util/text.hpp"

namespace sorvendale {

// The runner is held by reference and must outlive the awaited call; the program and arguments are
// the coroutine's own.
boost::asio::awaitable<Result<std::string>> run_service_command(CommandRunner &runner, std::string program,
                                                                std::vector<std::string> args) {
    co_return co_await runner.run_program(std::move(program), std::move(args));
}

// Only looks paths up and stops at the first failure, so callers can run it before they change
// anything.
Result<InstallSources> install_sources(const ServiceHost &host, bool with_config) {
    Result<std::string> exe = host.exe_path();
    if (!exe) return exe.failure();
    Result<std::string> profile = host.profile_dir();
    if (!profile) return profile.failure();
    InstallSources out{*exe, *profile, {}};
    // config_file is not called here, so a failing configuration lookup cannot stop an
    // installation that does not need it.
    if (!with_config) return out;
    Result<std::string> config = host.config_file();
    if (!config) return config.failure();
    // The service runs in another working directory, so a relative path would name another file.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(platform::to_fs_path(*config), ec);
    if (ec) return fail(*config + ": " + platform::os_error_text(ec));
    out.config = platform::from_fs_path(absolute);
    return out;
}

boost::asio::awaitable<Result<std::string>> service_command(const ServiceHost &host,
                                                            std::vector<std::string> args) {
    if (args.size() != 1) co_return fail("usage: sorvendale service install|uninstall");
    if (args[0] == "install") co_return co_await service_install(host);
    if (args[0] == "uninstall") {
        Status s = co_await service_uninstall(host);
        if (!s) co_return s.failure();
        // Uninstalling has no text to print, so success is an empty string.
        co_return std::string();
    }
    co_return fail("unknown service action " + quote(args[0]));
}

}  // namespace sorvendale
