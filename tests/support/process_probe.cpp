/*
 * Watches processes by polling, using signal 0 and the Linux /proc files; the timed waits look
 * once before testing their deadline.
 */
#include "support/process_probe.hpp"

#include <signal.h>

#include <fstream>
#include <thread>

namespace sorvendale::testing {

bool process_running(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The process may vanish between the two checks, which counts as not running.
    if (!std::getline(stat, line)) return false;
    // The state follows the command name, which is in parentheses and may hold spaces.
    const auto close = line.rfind(')');
    // For "42 (my prog) S 1" the parenthesis closes at index 11 and the state is at 13.
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

bool process_stops(pid_t pid, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (process_running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

pid_t wait_for_pid_file(const std::filesystem::path &path, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        std::ifstream f(path);
        std::string line;
        // good() fails when the line ended at end of file without a newline, so a half-written pid
        // is read again.
        if (std::getline(f, line) && f.good()) return static_cast<pid_t>(std::stol(line));
        if (std::chrono::steady_clock::now() > deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Includes the descriptor the iteration itself opens, so compare two counts.
int open_descriptor_count() {
    int n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace sorvendale::testing
