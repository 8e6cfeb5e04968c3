// On macOS start at sign-in is a LaunchAgent that runs `run` at load.
#ifdef __APPLE__

#include <filesystem>

#include "service/service.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

// Names both the agent and its plist file, so after a change uninstall would no longer find an
// agent installed under the old label.
constexpr char k_label[] = "com.sorvendale.bridge";
constexpr char k_agent_description[] = "the launchd agent com.sorvendale.bridge";

using Args = std::vector<std::string>;

// "/Users/a" gives "/Users/a/Library/LaunchAgents/com.sorvendale.bridge.plist".
std::string agent_path(const std::string &profile_dir) {
    return (std::filesystem::path(profile_dir) / "Library" / "LaunchAgents" /
            (std::string(k_label) + ".plist"))
        .string();
}

// KeepAlive on crashes only: an error exit ("not paired", "device removed") is not restarted.
std::string agent_text(const std::string &program, const std::string &config_file) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    text += "  <key>Label</key>\n  <string>" + std::string(k_label) + "</string>\n";
    text += "  <key>ProgramArguments</key>\n  <array>\n";
    // Each argument is its own element and no shell splits it, so a path with spaces needs no
    // quotes; a "&" must be escaped or the XML would not parse.
    text += "    <string>" + xml_escape(program) + "</string>\n    <string>run</string>\n  </array>\n";
    text += "  <key>EnvironmentVariables</key>\n  <dict>\n";
    // The path goes in as a variable because the agent does not inherit the environment of the
    // shell that ran the install.
    text +=
        "    <key>SORVENDALE_CONFIG</key>\n    <string>" + xml_escape(config_file) + "</string>\n  </dict>\n";
    text += "  <key>RunAtLoad</key>\n  <true/>\n";
    text += "  <key>KeepAlive</key>\n  <dict>\n    <key>Crashed</key>\n    <true/>\n  </dict>\n";
    text += "</dict>\n</plist>\n";
    return text;
}

// Not a coroutine itself: it hands on the runner's awaitable, so the host's runner must live until
// that finishes.
boost::asio::awaitable<Result<std::string>> launchctl(const ServiceHost &host, Args args) {
    return run_service_command(*host.runner, "launchctl", std::move(args));
}

}  // namespace

// The plist is written first because launchctl reads it. Unloading before loading lets a repeated
// install replace a loaded agent; its result is ignored, as a first install has nothing to unload.
boost::asio::awaitable<Result<std::string>> service_install(const ServiceHost &host) {
    Result<InstallSources> from = install_sources(host, true);
    if (!from) co_return from.failure();
    const std::string path = agent_path(from->profile);
    if (Status s = host.write_file(path, agent_text(from->exe, from->config)); !s) co_return s.failure();

    // Built before the co_await: GCC cannot hold an initializer list's array in a coroutine frame.
    const Args unload{"unload", "-w", path};
    // With -w, load clears the disabled mark that unload -w sets.
    const Args load{"load", "-w", path};
    (void)co_await launchctl(host, unload);
    Result<std::string> r = co_await launchctl(host, load);
    if (!r) co_return r.failure();
    co_return "Installed and started: " + std::string(k_agent_description) + "\n";
}

// Unloads while the plist still exists, because launchctl is given the agent by its path. Only the
// removal decides the result, so an agent that was not loaded can still be uninstalled.
boost::asio::awaitable<Status> service_uninstall(const ServiceHost &host) {
    Result<std::string> profile = host.profile_dir();
    if (!profile) co_return profile.failure();
    const std::string path = agent_path(*profile);
    const Args unload{"unload", "-w", path};
    (void)co_await launchctl(host, unload);
    co_return host.remove_file(path);
}

}  // namespace sorvendale

#endif
