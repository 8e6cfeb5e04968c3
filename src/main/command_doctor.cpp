#include <chrono>
#include <map>
#include <string>

#include "config/config.hpp"
#include "config/paths.hpp"
#include "driver/driver.hpp"
#include "main/commands.hpp"
#include "util/output.hpp"

namespace sorvendale {
namespace {

using namespace std::chrono_literals;

constexpr const char *k_doctor_drivers[] = {"dry-run", "kdeconnect", "macos-messages"};

// "  ✓ name           ready" / "  ✗ name           what to fix": the names padded to one column.
std::string driver_line(bool ready, const std::string &name, const std::string &detail) {
    std::string line = ready ? "  \u2713 " : "  \u2717 ";
    line += name;
    if (name.size() < 15) line.append(15 - name.size(), ' ');
    return line + " " + detail + "\n";
}

}  // namespace

// Fails only without a configuration path; a missing pairing or a driver that is not ready is
// reported in its line.
boost::asio::awaitable<Status> command_doctor(std::vector<std::string>, StopToken) {
    auto path = config_path();
    if (!path) co_return path.failure();

    std::optional<Config> config;
    if (auto read = read_config(*path)) {
        config = std::move(*read);
        write_stdout("Pairing:  " + config->device_id + " on " + config->server + " (driver " +
                     config->driver + ")\nConfig:   " + *path + "\n");
    } else {
        write_stdout("Pairing:  not paired \u2014 " + config_error_text(read.error()) + "\n");
    }

    // One after the other: the checks never run at the same time.
    for (const std::string name : k_doctor_drivers) {
        const auto options =
            config && config->driver == name ? config->driver_options : std::map<std::string, std::string>{};
        auto driver = driver_from_config(name, options);
        if (!driver) {
            write_stdout(driver_line(false, name, driver.error()));
            continue;
        }
        auto ready = co_await check_ready(std::move(*driver), 10s);
        write_stdout(ready ? driver_line(true, name, "ready") : driver_line(false, name, ready.error()));
    }
    co_return Status{};
}

}  // namespace sorvendale
