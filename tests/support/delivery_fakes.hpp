#pragma once
// Stand-ins for the delivery side of the session tests: a command runner that records each run
// and answers, fails or hangs, a driver over it, and a capture of the log lines.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.hpp"
#include "support/sandbox.hpp"

namespace sorvendale::testing {

class ScriptedRunner final : public CommandRunner {
public:
    struct Call {
        std::string program;
        std::vector<std::string> args;
    };
    // The device listing is answered with `listing` at once and not recorded; every other run is.
    std::string listing = "phone1\n";
    std::vector<Call> calls;
    std::optional<Result<std::string>> answer = std::string();  // nothing: hang until cancelled
    int abandoned = 0;                                          // hanging runs that were cancelled

    boost::asio::awaitable<Result<std::string>> run_program(std::string program,
                                                            std::vector<std::string> args) override;
};

// The KDE Connect driver with a fixed program and device, so that a delivery is one recorded run.
Driver kdeconnect_over(std::shared_ptr<CommandRunner> runner, std::string program = "/fake/kdeconnect-cli");

// Log lines written while it lives (also kept off standard error).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    // The messages, without their time stamps.
    std::vector<std::string> lines() const;
    // The messages that start with `prefix`.
    std::vector<std::string> lines_starting(std::string_view prefix) const;

private:
    TempDir dir_;
    bool was_quiet_;
};

}  // namespace sorvendale::testing
