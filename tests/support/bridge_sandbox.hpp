#pragma once
// The real programs end to end: a devserver, a temporary configuration paired with it through
// `sorvendale pair`, and `sorvendale run` in the background.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/devserver.hpp"
#include "support/live_process.hpp"
#include "support/sandbox.hpp"

namespace sorvendale::testing {

class BridgeSandbox {
public:
    BridgeSandbox();

    DevServer &server() { return server_; }
    std::filesystem::path config_file() const { return dir_ / "config" / "config.json"; }

    // The environment of the programs: the configuration file, the devserver as the server,
    // a PATH of fake programs first, no proxy, the computer name "test-pc".
    std::map<std::string, std::optional<std::string>> env() const;

    // A shell script named kdeconnect-cli on the PATH of the programs.
    void fake_kdeconnect_cli(const std::string &body);

    // `sorvendale` with the arguments, to its end.
    ProcessResult sorvendale(const std::vector<std::string> &args) const;

    // Pairs with a fresh code from the devserver; gives the device id. Throws on failure.
    std::string pair(const std::vector<std::string> &flags = {"--driver", "dry-run"});

    // `sorvendale run` in the background.
    std::unique_ptr<LiveProcess> start_run() const;

private:
    TempDir dir_;
    DevServer server_;
};

}  // namespace sorvendale::testing
