#include <fcntl.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/search_path.hpp"
#include "platform/read_pipe.hpp"

extern char **environ;

namespace sorvendale {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace std::chrono_literals;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The started child, leader of its own process group. Until it is reaped, dropping this kills
// the group at once and reaps the child, so an abandoned run leaves neither a running program
// nor a zombie. The child is reaped only at the very end, so its pid, and with it the group id,
// cannot be reused while a kill may still be sent to it.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() {
        if (reaped_) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be caught or ignored, so this wait is short.
        reap();
    }
    pid_t pid() const { return pid_; }
    // The wait status; the child must have exited (or been killed) already.
    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};

// Where `program` is looked for, in order, as execvp does it: a name with a slash as it is; a
// bare name in each PATH directory (an empty entry is the working directory), or in "/bin" and
// "/usr/bin" when PATH is not set.
std::vector<std::string> exec_candidates(const std::string &program) {
    if (program.empty() || program.find('/') != std::string::npos) return {program};
    std::vector<std::string> out;
    for (const std::string &dir : split_search_path_posix(search_path_variable().value_or("/bin:/usr/bin")))
        out.push_back(dir.empty() ? program : dir + "/" + program);
    return out;
}

// Everything the child needs between fork and exec, prepared before the fork: the child of a
// process with other threads may only make async-signal-safe calls.
struct ExecPlan {
    std::vector<std::string> candidates;
    std::vector<char *> argv;
    int out_fd = -1;
    int err_fd = -1;
    int report_fd = -1;  // close-on-exec; the child writes its errno here when it cannot start
    pid_t parent = 0;
    int max_fd = 1024;
};

[[noreturn]] void report_and_exit(int report_fd, int error) {
    ssize_t n;
    do {
        n = ::write(report_fd, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::_exit(127);
}

// Marks every descriptor from `first` on close-on-exec in one call where the kernel can.
bool close_on_exec_from(unsigned first) {
#ifdef SYS_close_range
    constexpr unsigned k_close_range_cloexec = 4;
    return ::syscall(SYS_close_range, first, ~0u, k_close_range_cloexec) == 0;
#else
    (void)first;
    return false;
#endif
}

[[noreturn]] void exec_child(const ExecPlan &plan) {
#ifdef __linux__
    // Killed when this program dies, even by SIGKILL. If the parent died before the request
    // took hold, the child has been handed to another parent already: end here.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(plan.report_fd, errno);
    if (::getppid() != plan.parent) ::_exit(127);
#endif
    // Its own process group, so that a kill reaches whatever the program starts.
    ::setpgid(0, 0);
    // The parent's handlers are not the program's, nor is an ignored SIGPIPE; all signals are
    // blocked here until the dispositions are back to their defaults.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action = {};
        if (::sigaction(sig, nullptr, &action) != 0) continue;
        const bool caught = action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
        if (caught || (sig == SIGPIPE && action.sa_handler == SIG_IGN)) {
            struct sigaction defaults = {};
            defaults.sa_handler = SIG_DFL;
            ::sigaction(sig, &defaults, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);

    const int null_input = ::open("/dev/null", O_RDONLY);
    if (null_input < 0) report_and_exit(plan.report_fd, errno);
    if (::dup2(null_input, 0) < 0 || ::dup2(plan.out_fd, 1) < 0 || ::dup2(plan.err_fd, 2) < 0)
        report_and_exit(plan.report_fd, errno);
    // Descriptors opened elsewhere without close-on-exec (sockets, log files) stay ours.
    if (!close_on_exec_from(3))
        for (int fd = 3; fd < plan.max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);

    int error = ENOENT;
    bool denied = false;
    for (const std::string &candidate : plan.candidates) {
        ::execve(candidate.c_str(), plan.argv.data(), environ);
        error = errno;
        if (error == EACCES) {
            denied = true;
        } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
                   error != ETIMEDOUT && error != ELOOP && error != ENAMETOOLONG) {
            break;
        }
    }
    report_and_exit(plan.report_fd, denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error);
}

// A descriptor below 3 would be overwritten by the child's standard streams: move it up.
Result<Fd> above_std_streams(Fd fd) {
    if (fd.get() >= 3) return fd;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail(platform::os_error_text(errno));
    return Fd(moved);
}

// Starts the child; 0 or an errno value.
int fork_exec(pid_t &pid, const std::string &program, const std::vector<std::string> &args, int out_fd,
              int err_fd) {
    ExecPlan plan;
    plan.candidates = exec_candidates(program);
    plan.argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) plan.argv.push_back(const_cast<char *>(a.c_str()));
    plan.argv.push_back(nullptr);
    plan.out_fd = out_fd;
    plan.err_fd = err_fd;
    plan.parent = ::getpid();
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        plan.max_fd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    Fd report_read(report[0]);
    Fd report_write(report[1]);
    plan.report_fd = report_write.get();

    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = ::fork();
    if (pid == 0) exec_child(plan);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return fork_error;
    // Also from this side, so that the group exists before anyone may signal it.
    ::setpgid(pid, pid);
    report_write.reset();

    // The pipe ends at the exec (nothing read), or carries the reason the child could not start.
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report_read.get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof error) && error != 0 ? error : EIO;
}

// Completes once the child has exited, without reaping it.
asio::awaitable<error_code> wait_exited(pid_t pid) {
    auto executor = co_await asio::this_coro::executor;
#ifdef SYS_pidfd_open
    // A pidfd becomes readable when the process exits: one wake-up, no global SIGCHLD handler
    // that other code in the process could fight over.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        asio::posix::stream_descriptor exited(executor);
        error_code ec;
        exited.assign(pidfd, ec);
        if (!ec) {
            std::tie(ec) = co_await exited.async_wait(asio::posix::descriptor_base::wait_read, use_tuple);
            co_return ec;
        }
        ::close(pidfd);
    }
#endif
    // No pidfd (not Linux, or a kernel before 5.3): look at the child every few milliseconds.
    asio::steady_timer timer(executor);
    auto delay = std::chrono::milliseconds(1);
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
            if (errno == EINTR) continue;
            co_return error_code(errno, boost::system::system_category());
        }
        if (info.si_pid != 0) co_return error_code{};
        timer.expires_after(delay);
        auto [ec] = co_await timer.async_wait(use_tuple);
        if (ec) co_return ec;
        delay = std::min(delay * 2, std::chrono::milliseconds(50));
    }
}

// Hands the descriptor to the runtime; on failure it stays with `fd`.
error_code adopt(asio::posix::stream_descriptor &stream, Fd &fd) {
    error_code ec;
    stream.assign(fd.get(), ec);
    if (!ec) fd.release();
    return ec;
}

// The running child with the read ends of its two output pipes.
struct Started {
    std::unique_ptr<Child> child;
    Fd out;
    Fd err;
};

Result<std::unique_ptr<Started>> start_child(const std::string &program,
                                             const std::vector<std::string> &args) {
    auto started = std::make_unique<Started>();
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(platform::os_error_text(errno));
    started->out = Fd(out_pipe[0]);
    auto out_write = above_std_streams(Fd(out_pipe[1]));
    if (!out_write) return out_write.failure();
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(platform::os_error_text(errno));
    started->err = Fd(err_pipe[0]);
    auto err_write = above_std_streams(Fd(err_pipe[1]));
    if (!err_write) return err_write.failure();

    pid_t pid = 0;
    if (int rc = fork_exec(pid, program, args, out_write->get(), err_write->get()))
        return fail(platform::os_error_text(rc));
    started->child = std::make_unique<Child>(pid);
    return started;
}

}  // namespace

asio::awaitable<Result<ChildOutput>> run_child_process(std::string program, std::vector<std::string> args) {
    using namespace asio::experimental::awaitable_operators;
    auto started = start_child(program, args);
    if (!started) co_return started.failure();
    Child &child = *(*started)->child;

    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor out(executor), err(executor);
    if (auto ec = adopt(out, (*started)->out)) co_return fail(platform::os_error_text(ec.value()));
    if (auto ec = adopt(err, (*started)->err)) co_return fail(platform::os_error_text(ec.value()));
    ChildOutput output;
    auto [out_ec, err_ec, exit_ec] = co_await (read_pipe_to_end(out, output.out) &&
                                               read_pipe_to_end(err, output.err) && wait_exited(child.pid()));
    // When cancelled, the result is discarded and `child` kills the program on the way out.
    for (const error_code &ec : {out_ec, err_ec, exit_ec}) {
        if (ec) co_return fail(platform::os_error_text(ec.value()));
    }

    const int status = child.reap();
    if (WIFSIGNALED(status)) {
        output.signal = WTERMSIG(status);
    } else {
        output.exit_code = static_cast<std::int32_t>(WEXITSTATUS(status));
    }
    co_return output;
}

}  // namespace sorvendale
