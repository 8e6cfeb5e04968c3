// A program of the build machine (the devserver) in the background of a test under Wine. Wine
// gives no handle to such a process: a shell script starts it and leaves its outputs, its
// process id and its exit status in files, and signals go through kill(1).
#include <random>
#include <stdexcept>

#include "support/host_shell_win.hpp"
#include "support/live_process.hpp"
#include "support/net_peers.hpp"
#include "support/sandbox.hpp"

namespace sorvendale::testing {
namespace {

using namespace std::chrono_literals;

// The shell script creates its files at its own pace, so a missing one reads as "nothing yet".
std::string read_or_empty(const std::filesystem::path &path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? read_file(path) : std::string();
}

}  // namespace

LiveProcess::LiveProcess(const std::vector<std::string> &argv,
                         const std::map<std::string, std::optional<std::string>> &env) {
    std::random_device rd;
    for (;;) {
        files_ = std::filesystem::temp_directory_path() / ("sorvendale-live-" + std::to_string(rd()));
        // False means that the directory already exists, so another number is tried and no two
        // processes share one.
        if (std::filesystem::create_directory(files_)) break;
    }
    // The script uses this form of the path, while this program's own file calls use `files_`.
    const std::string dir = peer_path(files_);
    std::string command = "env";
    for (const auto &[name, value] : env)
        command += value ? " " + shell_quote(name + "=" + *value) : " -u " + shell_quote(name);
    // Each argument is quoted by itself, so that spaces and shell characters reach the program
    // unchanged.
    for (const auto &arg : argv) command += " " + shell_quote(arg);
    // The program's own id goes to `pid`; its exit status to `status` once it has ended.
    const std::string watcher = command + " >" + shell_quote(dir + "/out") + " 2>" +
                                shell_quote(dir + "/err") + " &\necho $! >" + shell_quote(dir + "/pid") +
                                "\nwait $!\necho $? >" + shell_quote(dir + "/status.new") + "\nmv " +
                                shell_quote(dir + "/status.new") + " " + shell_quote(dir + "/status");
    // The script stays alive beside the program because only the shell that started it can wait
    // for it. The status is written under another name and then renamed, so a reader finds either
    // no status file or a complete one.
    write_file(files_ / "watch.sh", watcher);
    // The outer shell puts the script in the background and returns at once. Its exit code tells
    // only whether that worked; a program that cannot be found shows up later as status 127.
    const auto started = run_peer_program(
        {"sh", "-c", "sh " + shell_quote(dir + "/watch.sh") + " </dev/null >/dev/null 2>&1 &"});
    if (started.exit_code != 0) throw std::runtime_error("cannot start " + argv.at(0) + ": " + started.err);
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The file can exist before the number is in it. The newline from echo shows that the number
    // is complete.
    while (read_or_empty(files_ / "pid").find('\n') == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end)
            throw std::runtime_error("no process id of " + argv.at(0));
        std::this_thread::sleep_for(5ms);
    }
    pid_ = std::stoi(read_file(files_ / "pid"));
}

LiveProcess::~LiveProcess() {
    // A limit of zero still looks at the status file once.
    if (!wait_exit(0ms)) {
        signal(15);
        if (!wait_exit(2s)) signal(9);
        // Gives the script time to write the status before its directory is removed.
        wait_exit(2s);
    }
    std::error_code ec;
    std::filesystem::remove_all(files_, ec);
}

// The shell sends the output straight to files, so no reader threads are started here and there
// are none to join.
void LiveProcess::read_into(int, std::string &) {}

std::string LiveProcess::out() const {
    std::lock_guard lock(mutex_);
    return read_or_empty(files_ / "out");
}

std::string LiveProcess::err() const {
    std::lock_guard lock(mutex_);
    return read_or_empty(files_ / "err");
}

// Takes no lock of its own: err() locks the mutex, and locking it twice in one thread would
// deadlock.
std::size_t LiveProcess::count_err(std::string_view needle) const { return count_in(err(), needle); }

// `which` is the name of a stream here, not the text to search: "out" selects standard output and
// other values select standard error. The whole file is read again on each round.
bool LiveProcess::wait_for(const std::string &which, std::string_view needle, std::chrono::milliseconds limit,
                           std::size_t times) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (count_in(which == "out" ? out() : err(), needle) >= times) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

bool LiveProcess::wait_for_err(std::string_view needle, std::chrono::milliseconds limit,
                               std::size_t times) const {
    return wait_for("err", needle, limit, times);
}

bool LiveProcess::wait_for_out(std::string_view needle, std::chrono::milliseconds limit) const {
    return wait_for("out", needle, limit, 1);
}

void LiveProcess::signal(int sig) const {
    // The process id belongs to the build machine, so the signal has to be sent by a kill command
    // there. Its result is ignored, as the process may already have ended.
    run_peer_program({"kill", "-" + std::to_string(sig), std::to_string(pid_)});
}

std::optional<int> LiveProcess::wait_exit(std::chrono::milliseconds limit) {
    if (exit_code_) return exit_code_;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string status = read_or_empty(files_ / "status");
        if (!status.empty()) {
            const int code = std::stoi(status);
            // A status of 143 is 128 + 15 and gives -1, while 3 stays 3. A program that itself
            // exits with a code above 128 is also reported as -1.
            exit_code_ = code > 128 ? -1 : code;  // the shell's 128 + N: ended by signal N
            return exit_code_;
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace sorvendale::testing
