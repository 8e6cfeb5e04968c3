/*
 * Formats a stamped line once, then hands the same text to standard error and to the log file.
 * Each destination has its own mutex, and log_line takes them one after the other, not nested.
 * Task failures are turned into text and go through log_line as well.
 */
#include "util/log.hpp"

#include <chrono>
#include <cstdio>

namespace sorvendale {
namespace {

std::mutex g_file_mutex;
std::FILE *g_file = nullptr;
bool g_quiet = false;

void write_all(std::FILE *f, std::string_view text) {
    if (f == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

}  // namespace

std::string log_timestamp(std::uint64_t millis) {
    const std::int64_t secs = static_cast<std::int64_t>(millis / 1000);
    const std::int64_t days = secs / 86400;
    const std::int64_t sod = secs % 86400;
    // Counts days from 0000-03-01, so that a leap day is the last day of its year. An era is 400
    // years, or 146097 days. For 2000-02-29, days 11016 gives z 730484, era 4, doe 146096, yoe
    // 399, doy 365, mp 11, and so day 29, month 2.
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year: 1600 + 399 + 1 = 2000.
    const std::int64_t year = era * 400 + yoe + (month <= 2 ? 1 : 0);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(sod / 3600),
                  static_cast<long long>((sod / 60) % 60), static_cast<long long>(sod % 60));
    return buf;
}

std::uint64_t now_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void set_log_quiet(bool quiet) { g_quiet = quiet; }
bool log_quiet() { return g_quiet; }

void set_log_file(std::FILE *file) {
    std::lock_guard lock(g_file_mutex);
    if (g_file != nullptr) std::fclose(g_file);
    g_file = file;
    // setvbuf must come before any other operation on the stream, so the file has to be handed
    // over unused.
    if (g_file != nullptr) std::setvbuf(g_file, nullptr, _IONBF, 0);
}

std::mutex &stderr_lock() {
    static std::mutex m;
    return m;
}

void write_stderr(std::string_view text) {
    // The mutex is not recursive: a thread already holding stderr_lock must not call this.
    std::lock_guard lock(stderr_lock());
    write_all(stderr, text);
}

void log_line(std::string_view message) {
    std::string line = log_timestamp(now_millis());
    line += ' ';
    line += message;
    line += '\n';
    if (!g_quiet) write_stderr(line);
    std::lock_guard lock(g_file_mutex);
    write_all(g_file, line);
}

void log_task_failure(std::string_view task, const std::exception_ptr &error) {
    // Rethrowing a null exception_ptr is undefined, so success has to leave here.
    if (!error) return;
    const std::string prefix = "warning: " + std::string(task) + " failed";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        log_line(prefix + ": " + e.what());
    } catch (...) {
        log_line(prefix);
    }
}

}  // namespace sorvendale
