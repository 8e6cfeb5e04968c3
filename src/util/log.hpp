#pragma once
// The one logging routine: a UTC time stamp, one space, the message; to standard error
// (unless quiet) and then to the log file when one is open. Callable from any thread.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

namespace sorvendale {

void log_line(std::string_view message);

// For the completion handler of a spawned task: logs "warning: {task} failed: {what}" when the
// task ended with an exception, nothing otherwise.
void log_task_failure(std::string_view task, const std::exception_ptr &error);

// "YYYY-MM-DDTHH:MM:SSZ" for a count of milliseconds since the Unix epoch.
std::string log_timestamp(std::uint64_t millis);

// Milliseconds since 1970-01-01T00:00:00Z; 0 for a clock set before 1970.
std::uint64_t now_millis();

// Set once by app mode before other threads start; never cleared.
void set_log_quiet(bool quiet);
bool log_quiet();

// Takes ownership of an open file (appending); closes the previous one. nullptr clears it.
void set_log_file(std::FILE *file);

// The process's standard-error lock: every whole-line write to standard error holds it.
std::mutex &stderr_lock();

// Writes the text to standard error in one call under `stderr_lock`; failures are ignored.
void write_stderr(std::string_view text);

}  // namespace sorvendale
