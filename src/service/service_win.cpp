// On Windows start at sign-in is the tray app, through the Run value.
#include "platform/detached_process.hpp"
#include "service/autostart.hpp"
#include "service/service.hpp"

namespace sorvendale {
namespace {

// A scheduled task of the same name goes; whether there was one, or schtasks ran, does not matter.
boost::asio::awaitable<void> delete_scheduled_task(CommandRunner &runner) {
    // Built before the co_await: GCC 12 cannot hold an initializer list's array in a coroutine frame.
    std::vector<std::string> args{"/Delete", "/F", "/TN", k_autostart_value};
    (void)co_await run_service_command(runner, "schtasks", std::move(args));
}

}  // namespace

boost::asio::awaitable<Result<std::string>> service_install(const ServiceHost &host) {
    Result<InstallSources> from = install_sources(host, false);
    if (!from) co_return from.failure();
    co_await delete_scheduled_task(*host.runner);
    if (Status s = set_autostart(true); !s) co_return s.failure();
    Result<AutostartCommand> command = autostart_command();
    if (!command) co_return command.failure();
    if (Status s = platform::start_detached(command->program, command->args); !s) co_return s.failure();
    co_return std::string("Installed and started: the tray app, started now and at every sign-in\n");
}

boost::asio::awaitable<Status> service_uninstall(const ServiceHost &host) {
    Result<std::string> profile = host.profile_dir();
    if (!profile) co_return profile.failure();
    co_await delete_scheduled_task(*host.runner);
    co_return set_autostart(false);
}

}  // namespace sorvendale
