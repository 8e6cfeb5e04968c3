#pragma once
// A CommandRunner that records each program run and answers from a table, and a ServiceHost
// over a temporary profile directory.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/command_runner.hpp"
#include "service/service.hpp"
#include "support/sandbox.hpp"

namespace sorvendale::testing {

class RecordingRunner final : public CommandRunner {
public:
    using Call = std::vector<std::string>;  // the program, then its arguments
    using Answer = std::function<Result<std::string>(const Call &)>;

    boost::asio::awaitable<Result<std::string>> run_program(std::string program,
                                                            std::vector<std::string> args) override;

    std::vector<Call> calls;
    // Gives each run's result; by default success with no output.
    Answer answer = [](const Call &) -> Result<std::string> { return std::string(); };
};

struct ServiceSandbox {
    ServiceSandbox();
    std::string profile() const { return (dir / "home").string(); }
    std::string unit_file() const { return profile() + "/.config/systemd/user/sorvendale.service"; }

    TempDir dir;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    ServiceHost host;
};

// Runs a service coroutine to its end on a fresh runtime.
Result<std::string> run_service(boost::asio::awaitable<Result<std::string>> task);

}  // namespace sorvendale::testing
