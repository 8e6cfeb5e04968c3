#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/std_streams.hpp"
#include "support/sandbox.hpp"

extern char **environ;

namespace {

using sorvendale::testing::program_path;

// In a child: closes the three standard streams, prepares them, then opens a file. 0 when the
// file got a number above 2 and every stream is the null device.
int closed_streams_child() {
    for (int fd = 0; fd <= 2; ++fd) ::close(fd);
    sorvendale::platform::prepare_std_streams();
    const int file = ::open("/proc/self/exe", O_RDONLY);
    if (file <= 2) return 10;
    for (int fd = 0; fd <= 2; ++fd) {
        char target[64] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        if (::readlink(link.c_str(), target, sizeof target - 1) < 0) return 20 + fd;
        if (std::string(target) != "/dev/null") return 30 + fd;
    }
    return 0;
}

TEST(StdStreams, ClosedStreamsAreTheNullDevice) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(closed_streams_child());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The program with standard output or error on a pipe that nobody reads any more.
int run_into_closed_pipe(const std::vector<std::string> &args, int stream) {
    int fds[2];
    if (::pipe(fds) != 0) return -100;
    ::close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], stream);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) return -101;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -102;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(StdStreams, ABrokenPipeLosesTheOutputNotTheExitCode) {
    const struct {
        std::vector<std::string> args;
        int stream;
        int exit_code;
    } cases[] = {
        {{"help"}, 1, 0},
        {{"version"}, 1, 0},
        {{"Pair"}, 2, 1},
        {{}, 2, 2},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{program_path("sorvendale")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run_into_closed_pipe(argv, c.stream), c.exit_code) << (c.args.empty() ? "" : c.args[0]);
    }
}

}  // namespace
