#pragma once
// Pairing this computer with the server: a new device key, the code, and config.json.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "client/pair_result.hpp"
#include "util/result.hpp"

namespace sorvendale {

struct PairRequest {
    std::string server;             // trailing slashes allowed
    std::string code;               // as the user typed it
    std::string name;
    std::string driver;             // dry-run, kdeconnect or macos-messages
    std::string kdeconnect_device;  // empty: the first reachable device
    std::string service;            // Messages service for macos-messages
};

struct PairOutcome {
    std::string config_path;  // the configuration file written
    PairResult result;
};

// Writes config.json only after the server accepted the code.
boost::asio::awaitable<Result<PairOutcome>> pair_device(PairRequest request);

}  // namespace sorvendale
