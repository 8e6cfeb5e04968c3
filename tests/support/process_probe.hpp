#pragma once
// Looking at processes that a test's child programs started.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace sorvendale::testing {

// True while the process exists and is not a zombie.
bool process_running(pid_t pid);

// True when the process is gone or a zombie within `within`.
bool process_stops(pid_t pid, std::chrono::milliseconds within);

// Waits until `path` holds a line (a pid written by a script); 0 when it does not within `within`.
pid_t wait_for_pid_file(const std::filesystem::path &path, std::chrono::milliseconds within);

// The number of descriptors open in this process.
int open_descriptor_count();

}  // namespace sorvendale::testing
