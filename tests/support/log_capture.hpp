#pragma once
// Collects this process's log lines in a temporary file, off standard error, for one scope.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/sandbox.hpp"

namespace sorvendale::testing {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The messages logged so far, without their time stamps.
    std::vector<std::string> messages() const;
    // The messages that start with `prefix`.
    std::vector<std::string> messages_starting(std::string_view prefix) const;

private:
    TempDir dir_;
};

}  // namespace sorvendale::testing
