#include "support/command_sandbox.hpp"

#include "config/config.hpp"

namespace sorvendale::testing {

CommandSandbox::CommandSandbox() { std::filesystem::create_directory(dir_ / "bin"); }

void CommandSandbox::write_paired_config(const std::string &driver,
                                         const std::map<std::string, std::string> &options) {
    Config config;
    config.server = "http://127.0.0.1:9";
    config.device_id = "dev-1";
    config.name = "desk";
    // The commands under test never decode the key; they only need it present.
    config.private_key_pem = "-----BEGIN PRIVATE KEY-----\nnot decoded\n-----END PRIVATE KEY-----\n";
    config.driver = driver;
    config.driver_options = options;
    write_file(config_file(), config_to_json(config));
}

void CommandSandbox::fake_kdeconnect_cli(const std::string &body) {
    write_script(dir_ / "bin" / "kdeconnect-cli", body);
}

ProcessResult CommandSandbox::run(const std::vector<std::string> &args, const std::string &input) const {
    std::vector<std::string> argv = {program_path("sorvendale")};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions opts;
    opts.env["SORVENDALE_CONFIG"] = config_file().string();
    opts.env["PATH"] = (dir_ / "bin").string() + ":/usr/bin:/bin";
    opts.env["CALLS"] = calls_file().string();
    opts.input = input;
    return run_process_sync(argv, opts);
}

}  // namespace sorvendale::testing
