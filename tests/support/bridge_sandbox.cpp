#include "support/bridge_sandbox.hpp"

#include <stdexcept>

#include "config/config.hpp"

namespace sorvendale::testing {

BridgeSandbox::BridgeSandbox() { std::filesystem::create_directory(dir_ / "bin"); }

std::map<std::string, std::optional<std::string>> BridgeSandbox::env() const {
    std::map<std::string, std::optional<std::string>> env = {
        {"SORVENDALE_CONFIG", config_file().string()},
        {"SORVENDALE_SERVER", server_.url()},
        {"PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"},
        {"COMPUTERNAME", "test-pc"},
    };
    for (const char *name :
         {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"})
        env[name] = std::nullopt;
    return env;
}

void BridgeSandbox::fake_kdeconnect_cli(const std::string &body) {
    write_script(dir_ / "bin" / "kdeconnect-cli", body);
}

ProcessResult BridgeSandbox::sorvendale(const std::vector<std::string> &args) const {
    std::vector<std::string> argv = {program_path("sorvendale")};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions opts;
    opts.env = env();
    return run_process_sync(argv, opts);
}

std::string BridgeSandbox::pair(const std::vector<std::string> &flags) {
    const std::string code = server_.admin_post("/admin/codes").json()["code"];
    std::vector<std::string> args = {"pair", code};
    args.insert(args.end(), flags.begin(), flags.end());
    const auto r = sorvendale(args);
    if (r.exit_code != 0) throw std::runtime_error("pairing failed: " + r.err);
    auto config = config_from_json(read_file(config_file()));
    if (!config) throw std::runtime_error(config.error());
    return config->device_id;
}

std::unique_ptr<LiveProcess> BridgeSandbox::start_run() const {
    return std::make_unique<LiveProcess>(std::vector<std::string>{program_path("sorvendale"), "run"}, env());
}

}  // namespace sorvendale::testing
