#pragma once
// Delivery drivers: how one text is handed to the user's phone (a dry run, KDE Connect's
// kdeconnect-cli, or Messages.app through osascript), with the texts that say what to fix.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "driver/command_runner.hpp"
#include "util/result.hpp"

namespace sorvendale {

enum class DriverKind { DryRun = 0, MacosMessages = 1, Kdeconnect = 2 };

// "dry-run", "macos-messages" or "kdeconnect": the name in config.json and on the command line.
std::string_view driver_kind_name(DriverKind kind);

struct Driver {
    DriverKind kind = DriverKind::DryRun;
    // The Messages service option of MacosMessages, the device id of Kdeconnect (empty: the first
    // reachable device); unused by DryRun.
    std::string option;
    // A kdeconnect-cli to use without searching.
    std::optional<std::string> kdeconnect_cli;
    CommandRunnerPtr runner;
    // The operating system built for; only "macos" lets the Messages driver work.
    std::string os;

    std::string_view name() const { return driver_kind_name(kind); }
};

// "dry-run, kdeconnect, macos-messages".
std::string list_drivers();

// The value under `key`, or an empty text.
std::string driver_option(const std::map<std::string, std::string> &options, const std::string &key);

// A new Driver for the exact (case-sensitive) name, with a new system runner and the build's os.
Result<Driver> driver_from_config(std::string_view name, const std::map<std::string, std::string> &options);

// Nothing when the driver can work, else what to fix. `limit` covers every step, programs
// included; when it passes, the programs are killed and the time-out text is the result.
boost::asio::awaitable<Status> check_ready(Driver driver, std::chrono::steady_clock::duration limit);

// Hands one text over. No time limit of its own: dropping the operation kills its program.
boost::asio::awaitable<Status> send_text(Driver driver, std::string recipient, std::string body);

// The configured path, else the first "kdeconnect-cli.exe" or "kdeconnect-cli" on PATH that is
// not a directory, else the first of the usual install paths that exists.
Result<std::string> find_kdeconnect_cli(const Driver &driver);

// The first id that `kdeconnect-cli --list-available --id-only` prints, or the configured device
// id when it is one of the listed ones; an error when no such id is listed.
boost::asio::awaitable<Result<std::string>> pick_kdeconnect_device(Driver driver, std::string kdeconnect_cli);

// "imessage" when the option is that word in any ASCII case, else "sms".
std::string messages_service(std::string_view option);

// Where to allow this program to control Messages; part of two messages.
std::string messages_automation_hint();

std::string messages_account_hint(std::string_view service);

// The error of a failed osascript run, explained by the error number in it.
std::string messages_error_text(std::string_view service, std::string_view error);

bool not_macos(std::string_view os);

// The AppleScript programs given to osascript after "-e".
std::string_view messages_ready_script();
std::string_view messages_send_script();

}  // namespace sorvendale
