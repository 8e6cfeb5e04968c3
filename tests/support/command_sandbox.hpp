#pragma once
// A console command run against its own configuration file and a PATH of fake programs.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace sorvendale::testing {

class CommandSandbox {
public:
    CommandSandbox();

    std::filesystem::path config_file() const { return dir_ / "config.json"; }
    // Where the fake programs may record what they were given.
    std::filesystem::path calls_file() const { return dir_ / "calls"; }

    // A paired config.json (device "dev-1" on http://127.0.0.1:9) with this driver.
    void write_paired_config(const std::string &driver,
                             const std::map<std::string, std::string> &options = {});

    // A shell script named kdeconnect-cli on the PATH of the runs.
    void fake_kdeconnect_cli(const std::string &body);

    // `sorvendale` with the arguments, SORVENDALE_CONFIG at config_file() and PATH at the fake
    // programs, then /usr/bin and /bin; `input` is fed on standard input.
    ProcessResult run(const std::vector<std::string> &args, const std::string &input = "") const;

private:
    TempDir dir_;
};

}  // namespace sorvendale::testing
