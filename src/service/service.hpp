#pragma once
// The `service` command's actions: start at sign-in in the way of this system (Windows: the
// tray app through the Run value; Linux: a systemd user unit; macOS: a LaunchAgent).

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "driver/command_runner.hpp"
#include "util/result.hpp"

namespace sorvendale {

// What the actions take from the system; tests stand their own parts in.
struct ServiceHost {
    CommandRunnerPtr runner;
    std::function<Result<std::string>()> exe_path;
    std::function<Result<std::string>()> profile_dir;
    std::function<Result<std::string>()> config_file;
    std::function<Status(const std::string &path, const std::string &bytes)> write_file;
    std::function<Status(const std::string &path)> remove_file;
};

// What an installation starts from, taken in this order; the configuration path (made absolute)
// only where the service needs it (not for the tray app on Windows).
struct InstallSources {
    std::string exe;
    std::string profile;
    std::string config;
};
Result<InstallSources> install_sources(const ServiceHost &host, bool with_config);

// The system runner, exe_path, user_profile_dir, config_path, write_atomic, remove_file_reported.
ServiceHost system_service_host();

// Runs one program through the runner: its standard output, or the runner's error text.
boost::asio::awaitable<Result<std::string>> run_service_command(CommandRunner &runner, std::string program,
                                                                std::vector<std::string> args);

// The command's arguments ("install" or "uninstall"): the text to print, or the error.
boost::asio::awaitable<Result<std::string>> service_command(const ServiceHost &host,
                                                            std::vector<std::string> args);

// This system's actions. Install gives the text to print.
boost::asio::awaitable<Result<std::string>> service_install(const ServiceHost &host);
boost::asio::awaitable<Status> service_uninstall(const ServiceHost &host);

// The systemd user unit (Linux).
std::string systemd_unit_path(const std::string &profile_dir);
std::string systemd_unit_text(const std::string &program, const std::string &config_file);
boost::asio::awaitable<Result<std::string>> systemd_install(const ServiceHost &host);
boost::asio::awaitable<Status> systemd_uninstall(const ServiceHost &host);

}  // namespace sorvendale
