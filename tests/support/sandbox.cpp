/*
 * Changes environment variables for a scope and runs child programs with their outputs captured,
 * on POSIX calls. run_process_sync prepares the argument and environment arrays, forks, then
 * serves up to three pipes from one poll loop until both outputs have ended, and last collects the
 * exit status. One deadline, fixed after the fork, covers the loop and the wait for the exit. The
 * child gets its own environment list, so ProcessOptions::env leaves this process's variables
 * alone, while ScopedEnv does change them.
 */
#include "support/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char **environ;

namespace sorvendale::testing {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // returned.
    if (const char *v = std::getenv(name_.c_str())) old_ = v;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    // An empty `old_` means the variable was not set, which differs from being set to an empty
    // text.
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>> &changes) {
    // Going through a map makes a change replace the inherited entry instead of adding a second
    // one of the same name.
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        // Only the first '=' separates: "A=b=c" becomes the name "A" with the value "b=c".
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto &[k, v] : changes) {
        if (v) {
            env[k] = *v;
        } else {
            env.erase(k);
        }
    }
    std::vector<std::string> out;
    for (auto &[k, v] : env) out.push_back(k + "=" + v);
    return out;
}

ProcessResult run_process_sync(const std::vector<std::string> &argv, const ProcessOptions &opts) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from holding spare pipe ends, such as the write end of its own
    // input, which would keep that input from ever ending. The dup2 copies on 0, 1 and 2 do not
    // carry the flag.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    std::vector<std::string> env_strings = environment_with(opts.env);
    std::vector<char *> envp, args;
    // The pointers refer into the strings, so `env_strings` and `argv_copy` must not change from
    // here until the exec.
    for (auto &s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto &s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::setpgid(0, 0);
        // The child leads its own process group by now, so a timeout can kill its descendants too.
        // Exit code 126 reports a failed chdir, 127 a failed exec.
        if (opts.cwd && ::chdir(opts.cwd->c_str()) != 0) _exit(126);
        ::execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    if (opts.input.empty()) {
        ::close(in[1]);
        // -1 marks the input as closed, which keeps it out of the poll set and from being closed
        // twice.
        in[1] = -1;
    }
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + opts.timeout;
    bool out_open = true, err_open = true;
    bool timed_out = false;
    while (out_open || err_open) {
        std::vector<pollfd> fds;
        if (out_open) fds.push_back({out[0], POLLIN, 0});
        if (err_open) fds.push_back({err[0], POLLIN, 0});
        if (in[1] >= 0) fds.push_back({in[1], POLLOUT, 0});
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (auto &p : fds) {
            if (!p.revents) continue;
            if (p.fd == in[1]) {
                // SIGPIPE is ignored by now, so a child that stopped reading makes this write
                // return -1, and the rest of the input is dropped.
                ssize_t n = ::write(in[1], opts.input.data() + written, opts.input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 || written == opts.input.size()) {
                    ::close(in[1]);
                    in[1] = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t n = ::read(p.fd, buf, sizeof buf);
            // A hang-up also lands here: once the buffered data is read, read returns 0 and the
            // stream leaves the poll set.
            if (n <= 0) {
                (p.fd == out[0] ? out_open : err_open) = false;
            } else {
                (p.fd == out[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    if (in[1] >= 0) ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    // The negative id addresses the whole group; the second kill reaches the child even if it has
    // not made its group yet.
    if (timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.exit_code = -1;
        result.err += "\n[test: timed out]";
        return result;
    }
    // A program can close both outputs and go on running, so its exit is polled against the same
    // deadline.
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.err += "\n[test: timed out]";
            return result;
        }
        ::usleep(5000);
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string program_path(const std::string &name) { return std::string(SORVENDALE_BIN_DIR) + "/" + name; }

void write_script(const std::filesystem::path &path, const std::string &body) {
    // The interpreter line is added here, so `body` holds only the commands; the mode set below is
    // 0744.
    write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

}  // namespace sorvendale::testing
