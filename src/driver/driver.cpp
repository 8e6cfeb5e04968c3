/*
 * Turns a driver name and its options into a Driver value, then routes a check or a send to the
 * steps of that driver's kind. Both entry points are coroutines that switch on the kind, refuse
 * the Messages kind off macOS, and take the Driver by value. The dry run starts no program and
 * succeeds at once.
 */
#include "driver/driver.hpp"

#include "driver/kind_steps.hpp"
#include "platform/build_os.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace sorvendale {

std::string_view driver_kind_name(DriverKind kind) {
    switch (kind) {
        case DriverKind::DryRun:
            return "dry-run";
        case DriverKind::MacosMessages:
            return "macos-messages";
        case DriverKind::Kdeconnect:
            return "kdeconnect";
    }
    // Reached only by a value outside the enumerators; with no default label above, a compiler can
    // warn when a new kind lacks its case.
    return "dry-run";
}

// Shown in the unknown-driver error, so a name accepted by driver_from_config belongs here too.
std::string list_drivers() { return "dry-run, kdeconnect, macos-messages"; }

std::string driver_option(const std::map<std::string, std::string> &options, const std::string &key) {
    const auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
}

Result<Driver> driver_from_config(std::string_view name, const std::map<std::string, std::string> &options) {
    Driver driver;
    if (name == "dry-run") {
        driver.kind = DriverKind::DryRun;
    } else if (name == "macos-messages") {
        driver.kind = DriverKind::MacosMessages;
        // Only this kind's own key is read; when it is absent the option stays empty, which
        // messages_service turns into "sms".
        driver.option = driver_option(options, "service");
    } else if (name == "kdeconnect") {
        driver.kind = DriverKind::Kdeconnect;
        driver.option = driver_option(options, "device");
    } else {
        return fail("unknown driver " + debug_quote(name) + " (choose one of: " + list_drivers() + ")");
    }
    driver.runner = system_runner();
    driver.os = std::string(build_os());
    return driver;
}

namespace {

asio::awaitable<Status> check_now(Driver driver) {
    switch (driver.kind) {
        case DriverKind::DryRun:
            break;
        case DriverKind::MacosMessages:
            if (not_macos(driver.os)) co_return fail("not supported on this operating system");
            co_return co_await messages_check(std::move(driver));
        case DriverKind::Kdeconnect:
            co_return co_await kdeconnect_check(std::move(driver));
    }
    co_return Status{};
}

}  // namespace

asio::awaitable<Status> check_ready(Driver driver, Duration limit) {
    // Saved first because the driver is moved into the check, and the time-out text below still
    // depends on the kind.
    const DriverKind kind = driver.kind;
    // An empty result means the limit passed; a check that finished, even with an error, is
    // returned as it is.
    if (auto done = co_await with_timeout(limit, check_now(std::move(driver)))) co_return std::move(*done);
    if (kind == DriverKind::MacosMessages) {
        co_return fail(
            "Messages.app did not answer; if macOS asks whether Sorvendale Bridge may control Messages, "
            "click OK (" +
            messages_automation_hint() + ")");
    }
    co_return fail("the check timed out");
}

asio::awaitable<Status> send_text(Driver driver, std::string recipient, std::string body) {
    switch (driver.kind) {
        case DriverKind::DryRun:
            write_stderr("[dry-run] would send to " + recipient + ": " + quote(body) + "\n");
            break;
        case DriverKind::MacosMessages:
            if (not_macos(driver.os)) co_return fail("not supported on this operating system");
            co_return co_await messages_send(std::move(driver), std::move(recipient), std::move(body));
        case DriverKind::Kdeconnect:
            co_return co_await kdeconnect_send(std::move(driver), std::move(recipient), std::move(body));
    }
    co_return Status{};
}

}  // namespace sorvendale
