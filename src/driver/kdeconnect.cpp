/*
 * Finds kdeconnect-cli, picks a reachable device and has the program send the text. The check and
 * the send share the first two steps, so a check that succeeds has gone through everything but the
 * send itself. Nothing is cached: each call searches and lists the devices again, and the first
 * failing step ends it with an error.
 */
#include <filesystem>
#include <system_error>

#include "driver/kind_steps.hpp"
#include "platform/search_path.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_install_paths[] = {
    "C:\\Program Files\\KDE Connect\\bin\\kdeconnect-cli.exe",
    "C:\\Program Files (x86)\\KDE Connect\\bin\\kdeconnect-cli.exe",
    "/usr/bin/kdeconnect-cli",
    "/usr/local/bin/kdeconnect-cli",
    "/Applications/KDE Connect.app/Contents/MacOS/kdeconnect-cli",
};

// Going through char8_t makes the path read the bytes as UTF-8; on Windows a plain char string
// would be taken in the active code page.
fs::path path_from_utf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string path_to_utf8(const fs::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The error_code overload reports a failed lookup without throwing, so a missing file simply gives
// false and the search goes on.
bool is_non_directory(const fs::path &path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return fs::exists(status) && !fs::is_directory(status);
}

bool path_exists(const fs::path &path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

}  // namespace

Result<std::string> find_kdeconnect_cli(const Driver &driver) {
    // Returned without looking whether it exists; a wrong path shows up only when the program is
    // run.
    if (driver.kdeconnect_cli) return *driver.kdeconnect_cli;
    if (const auto path = search_path_variable()) {
        for (const std::string &entry : split_search_path(*path)) {
            const fs::path dir = path_from_utf8(entry);
            // Both names are tried in one directory before the next, so kdeconnect-cli in an
            // earlier directory wins over kdeconnect-cli.exe in a later one.
            for (const char *name : {"kdeconnect-cli.exe", "kdeconnect-cli"}) {
                const fs::path candidate = dir / name;
                if (is_non_directory(candidate)) return path_to_utf8(candidate);
            }
        }
    }
    for (std::string_view fixed : k_install_paths) {
        if (path_exists(path_from_utf8(fixed))) return std::string(fixed);
    }
    return fail("kdeconnect-cli not found: install KDE Connect and pair your Android phone with it");
}

boost::asio::awaitable<Result<std::string>> pick_kdeconnect_device(Driver driver,
                                                                   std::string kdeconnect_cli) {
    // Even with a configured id the listing runs: for a phone that is offline, kdeconnect-cli
    // accepts a send, prints nothing and exits 0, so only the listing tells that it is away.
    std::vector<std::string> args{"--list-available", "--id-only"};
    auto run = co_await driver.runner->run_program(std::move(kdeconnect_cli), std::move(args));
    if (!run) co_return run.failure();
    // Kept in a named string because each id below is a view into it.
    const std::string listing = utf8_lossy(*run);
    std::size_t start = 0;
    // With b2 configured, "a1\n\nb2\n" is read as lines starting at 0, 3 and 4: a1 does not match,
    // the empty line is skipped and b2 is returned.
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        const std::string_view id = trim(std::string_view(listing).substr(start, end - start));
        if (!id.empty() && (driver.option.empty() || id == driver.option)) co_return std::string(id);
        start = end + 1;
    }
    if (!driver.option.empty())
        co_return fail("KDE Connect device " + driver.option +
                       " is not reachable: open KDE Connect on the phone and make sure it is paired");
    co_return fail(
        "no reachable KDE Connect device: open KDE Connect on the phone and make sure it is paired");
}

boost::asio::awaitable<Status> kdeconnect_check(Driver driver) {
    auto cli = find_kdeconnect_cli(driver);
    if (!cli) co_return cli.failure();
    auto device = co_await pick_kdeconnect_device(driver, *cli);
    if (!device) co_return device.failure();
    co_return Status{};
}

boost::asio::awaitable<Status> kdeconnect_send(Driver driver, std::string recipient, std::string body) {
    auto cli = find_kdeconnect_cli(driver);
    if (!cli) co_return cli.failure();
    // Passes a copy of the driver, because its runner is needed again for the send.
    auto device = co_await pick_kdeconnect_device(driver, *cli);
    if (!device) co_return device.failure();
    // Each value is joined to its option in one argument, so a text with spaces or a leading "-"
    // stays part of --send-sms.
    std::vector<std::string> args{"--device=" + *device, "--send-sms=" + body, "--destination=" + recipient};
    auto run = co_await driver.runner->run_program(*cli, std::move(args));
    if (!run) co_return fail("KDE Connect could not send: " + run.error());
    co_return Status{};
}

}  // namespace sorvendale
