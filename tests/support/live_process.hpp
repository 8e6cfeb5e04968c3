#pragma once
// A program of this project running in the background while a test watches its output and
// sends it signals.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sorvendale::testing {

// How many times `needle` stands in `text`, counted without overlaps.
inline std::size_t count_in(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

class LiveProcess {
public:
    // Starts `argv` (argv[0] is the program path) with the environment changes (nullopt
    // removes), standard input from /dev/null, in a process group of its own.
    LiveProcess(const std::vector<std::string> &argv,
                const std::map<std::string, std::optional<std::string>> &env);
    ~LiveProcess();  // SIGTERM, then SIGKILL after 2 s
    LiveProcess(const LiveProcess &) = delete;
    LiveProcess &operator=(const LiveProcess &) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    // How often `needle` occurs in standard error so far.
    std::size_t count_err(std::string_view needle) const;
    // Waits until standard error holds `needle` `times` times.
    bool wait_for_err(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(10),
                      std::size_t times = 1) const;
    // Waits until standard output holds `needle`.
    bool wait_for_out(std::string_view needle,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    void signal(int sig) const;
    // The exit code once the process has ended within `limit` (-1 when a signal ended it);
    // nothing while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);

private:
    void read_into(int fd, std::string &text);
    bool wait_for(const std::string &text, std::string_view needle, std::chrono::milliseconds limit,
                  std::size_t times) const;

    pid_t pid_ = -1;
    std::optional<int> exit_code_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string out_, err_;
    std::thread out_reader_, err_reader_;
    // Under Wine: the directory where the program of the build machine leaves its outputs, its
    // process id and its exit status.
    std::filesystem::path files_;
};

}  // namespace sorvendale::testing
