// The peer programs of the network fixtures as child processes of the test.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/devserver.hpp"
#include "support/net_peers.hpp"

namespace sorvendale::testing {
namespace {

using namespace std::chrono_literals;

// Returns the first executable match in PATH order, with /usr/bin:/bin standing in when PATH is
// unset. An empty PATH entry means the current directory, as in a shell.
std::string find_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    throw std::runtime_error(name + " not found on PATH");
}

}  // namespace

std::string peer_path(const std::filesystem::path &path) { return path.string(); }

ProcessResult run_peer_program(const std::vector<std::string> &argv) {
    std::vector<std::string> resolved = argv;
    // A name containing a slash is already a path and is used as given; at(0) throws on an empty
    // argv.
    if (resolved.at(0).find('/') == std::string::npos) resolved[0] = find_program(resolved[0]);
    return run_process_sync(resolved);
}

std::filesystem::path hosts_file_path() { return "/etc/hosts"; }

void set_socket_timeouts(boost::asio::ip::tcp::socket::native_handle_type socket) {
    timeval tv{10, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv, const std::filesystem::path &log) {
    // O_CLOEXEC keeps this descriptor out of the executed program; the copies dup2 makes as 1 and
    // 2 do not inherit the flag.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + log.string());
    // The argument array is built before fork, leaving the child only simple system calls, and its
    // pointers refer to this copy. If exec fails, the child exits with 127; the constructor does
    // not throw, and the caller learns of it through running().
    std::vector<std::string> copy = argv;
    std::vector<char *> args;
    args.reserve(copy.size() + 1);
    for (auto &a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        const int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fd);
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

BackgroundProcess::~BackgroundProcess() {
    // kill treats 0 and negative ids as groups of processes, so they must not reach it.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + 2000ms;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// waitpid gives 0 only while the child has not ended. The call that first sees the end reaps the
// child, and later calls get -1, which also reads as not running.
bool BackgroundProcess::running() {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
}

}  // namespace sorvendale::testing
