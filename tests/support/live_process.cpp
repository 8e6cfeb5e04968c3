/*
 * Runs a program through fork and execve and collects its output while it runs. Two threads copy
 * the pipes into strings guarded by one mutex, and each new chunk wakes the waiters, which count
 * their text again. The exit code is stored once the process has been collected, and the
 * destructor relies on it to know whether there is still something to end.
 */
#include "support/live_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/sandbox.hpp"

namespace sorvendale::testing {

LiveProcess::LiveProcess(const std::vector<std::string> &argv,
                         const std::map<std::string, std::optional<std::string>> &env) {
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of other programs started meanwhile, whose open
    // write ends would hold back end of file. The dup2 copies in the child do not inherit the
    // flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env_strings = environment_with(env);
    std::vector<std::string> args = argv;
    // Built before the fork, because a child forked from a threaded process must not allocate
    // memory. The pointers refer to `args` and `env_strings`, which must stay unchanged from here
    // on.
    std::vector<char *> raw_args, raw_env;
    for (auto &a : args) raw_args.push_back(a.data());
    raw_args.push_back(nullptr);
    for (auto &e : env_strings) raw_env.push_back(e.data());
    raw_env.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // A test process that dies must not leave the program behind.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::setpgid(0, 0);
        ::execve(raw_args[0], raw_args.data(), raw_env.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and wait_exit then reports 127.
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The write ends are closed above, since the parent's own copies would keep these reads from
    // ever ending. The descriptor is captured by value because the array is local.
    out_reader_ = std::thread([this, fd = out[0]] { read_into(fd, out_); });
    err_reader_ = std::thread([this, fd = err[0]] { read_into(fd, err_); });
}

LiveProcess::~LiveProcess() {
    // With an exit code stored, waitpid has already collected the process and it cannot be waited
    // for again.
    if (!exit_code_) {
        ::kill(pid_, SIGTERM);
        if (!wait_exit(std::chrono::seconds(2))) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // Grandchildren (a driver's program) may hold the pipes; they end with their group.
    ::kill(-pid_, SIGKILL);
    // Must follow the group kill, because a reader stays in read while any process holds the write
    // end.
    out_reader_.join();
    err_reader_.join();
}

void LiveProcess::read_into(int fd, std::string &text) {
    char buf[4096];
    for (;;) {
        // Read without the lock, so that out() and err() are not blocked while the program is
        // silent.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        text.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
}

std::string LiveProcess::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string LiveProcess::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

std::size_t LiveProcess::count_err(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    return count_in(err_, needle);
}

bool LiveProcess::wait_for(const std::string &text, std::string_view needle, std::chrono::milliseconds limit,
                           std::size_t times) const {
    std::unique_lock lock(mutex_);
    // `text` is out_ or err_ itself, and the predicate runs with the mutex held. Text that has
    // already arrived counts at once; a program that exits without printing it does not end the
    // wait early.
    return changed_.wait_for(lock, limit, [&] { return count_in(text, needle) >= times; });
}

bool LiveProcess::wait_for_err(std::string_view needle, std::chrono::milliseconds limit,
                               std::size_t times) const {
    return wait_for(err_, needle, limit, times);
}

bool LiveProcess::wait_for_out(std::string_view needle, std::chrono::milliseconds limit) const {
    return wait_for(out_, needle, limit, 1);
}

void LiveProcess::signal(int sig) const { ::kill(pid_, sig); }

std::optional<int> LiveProcess::wait_exit(std::chrono::milliseconds limit) {
    if (exit_code_) return exit_code_;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Stored because waitpid reports an ended child only once. An exit with 3 gives 3, an
            // end by SIGTERM gives -1.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return exit_code_;
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace sorvendale::testing
