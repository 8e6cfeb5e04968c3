#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
#include <tuple>

#include "platform/os_error.hpp"
#include "platform/process.hpp"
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

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    // 0 or an errno value.
    int prepare(int out_fd, int err_fd) {
        if (int rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return rc;
        if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, 1)) return rc;
        if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, 2)) return rc;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Descriptors opened elsewhere without close-on-exec (sockets, log files) stay ours.
        if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return rc;
#endif
        // Its own process group, so that a kill reaches whatever the program started; an
        // ignored SIGPIPE and a blocked signal mask are ours, not the program's.
        sigset_t none, pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        if (int rc = ::posix_spawnattr_setflags(
                &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
            return rc;
        if (int rc = ::posix_spawnattr_setpgroup(&attr_, 0)) return rc;
        if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
        return ::posix_spawnattr_setsigdefault(&attr_, &pipe);
    }

    // 0 or an errno value.
    int spawn(pid_t &pid, const std::string &program, const std::vector<std::string> &args) {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        return ::posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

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
    Fd out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(platform::os_error_text(errno));
    started->err = Fd(err_pipe[0]);
    Fd err_write(err_pipe[1]);

    SpawnSetup setup;
    if (int rc = setup.prepare(out_write.get(), err_write.get())) return fail(platform::os_error_text(rc));
    pid_t pid = 0;
    if (int rc = setup.spawn(pid, program, args)) return fail(platform::os_error_text(rc));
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
