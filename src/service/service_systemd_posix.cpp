#include <cstdio>
#include <filesystem>

#include "service/service.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

constexpr char k_unit_name[] = "sorvendale.service";
constexpr char k_unit_description[] = "the systemd user service sorvendale.service";

// A double-quoted word of a unit file: C escapes, "%%" for a literal "%" (specifiers), and
// bytes that are not UTF-8 as \x escapes.
std::string systemd_quote(const std::string &text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        std::optional<char32_t> cp = next_code_point(text, pos);
        unsigned char c = static_cast<unsigned char>(text[start]);
        if (!cp || c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            pos = start + 1;
            continue;
        }
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '%':
                out += "%%";
                break;
            default:
                out.append(text, start, pos - start);
        }
    }
    return out + "\"";
}

// Arguments are built in named variables before a co_await: GCC 12 cannot hold an initializer
// list's array in a coroutine frame.
using Args = std::vector<std::string>;

// systemd refuses to start a program whose path holds quotes, backslashes or control characters.
bool systemd_can_start(const std::string &program) {
    for (unsigned char c : program)
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
    return true;
}

boost::asio::awaitable<Result<std::string>> systemctl(const ServiceHost &host, Args args) {
    return run_service_command(*host.runner, "systemctl", std::move(args));
}

}  // namespace

std::string systemd_unit_path(const std::string &profile_dir) {
    return (std::filesystem::path(profile_dir) / ".config" / "systemd" / "user" / k_unit_name).string();
}

// Restart=on-abnormal: a crash is restarted, an error exit ("not paired", "device removed") is not.
// The configuration path is fixed in the unit, since the user manager does not share the
// environment of the shell that installed it.
std::string systemd_unit_text(const std::string &program, const std::string &config_file) {
    std::string text = "[Unit]\nDescription=Sorvendale Bridge\n\n[Service]\nType=exec\n";
    text += "ExecStart=" + systemd_quote(program) + " run\n";
    text += "Environment=" + systemd_quote("SORVENDALE_CONFIG=" + config_file) + "\n";
    text += "Restart=on-abnormal\nRestartSec=5\n\n[Install]\nWantedBy=default.target\n";
    return text;
}

boost::asio::awaitable<Result<std::string>> systemd_install(const ServiceHost &host) {
    Result<InstallSources> from = install_sources(host, true);
    if (!from) co_return from.failure();
    const std::string what = k_unit_description;
    if (!systemd_can_start(from->exe))
        co_return fail(what +
                       ": systemd cannot start a program whose path holds a quotation mark, an apostrophe, "
                       "a backslash or a control character: " +
                       quote(from->exe));
    if (Status s =
            host.write_file(systemd_unit_path(from->profile), systemd_unit_text(from->exe, from->config));
        !s)
        co_return s.failure();

    const Args reload{"--user", "daemon-reload"};
    const Args enable{"--user", "enable", "--now", k_unit_name};
    Result<std::string> r = co_await systemctl(host, reload);
    if (!r) co_return fail(what + ": " + r.error());
    r = co_await systemctl(host, enable);
    if (!r) co_return fail(what + ": " + r.error());
    co_return "Installed and started: " + what + "\n";
}

boost::asio::awaitable<Status> systemd_uninstall(const ServiceHost &host) {
    Result<std::string> profile = host.profile_dir();
    if (!profile) co_return profile.failure();
    const Args disable{"--user", "disable", "--now", k_unit_name};
    (void)co_await systemctl(host, disable);
    co_return host.remove_file(systemd_unit_path(*profile));
}

#ifndef __APPLE__
boost::asio::awaitable<Result<std::string>> service_install(const ServiceHost &host) {
    co_return co_await systemd_install(host);
}

boost::asio::awaitable<Status> service_uninstall(const ServiceHost &host) {
    co_return co_await systemd_uninstall(host);
}
#endif

}  // namespace sorvendale
