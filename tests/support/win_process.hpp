#pragma once
// Windows-only fixtures: starting a program with a raw command line.

#include <chrono>
#include <filesystem>
#include <string>

namespace sorvendale::testing {

struct RawRun {
    int exit_code = -1;  // -1 when it could not start or was killed at the time limit
    std::string out;
    std::string err;
};

// Starts `application` with exactly `command_line` (no quoting added), standard input on the
// null device, both outputs captured, and waits up to `timeout`.
RawRun run_raw(const std::wstring &application, std::wstring command_line,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

// The bytes of a text of two hexadecimal digits per byte (as the probe program writes them).
inline std::string from_hex(const std::string &hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The directory of the running test program (where the helper programs are built too).
std::filesystem::path own_directory();

}  // namespace sorvendale::testing
