/*
 * Runs real shell scripts through the system runner and checks what comes back and what is left
 * behind. Each fixture test gets its own directory, runtime and runner; scripts leave pids or
 * marker files next to themselves, which the test reads to learn what really ran. The first tests
 * cover result texts, start failures and large or closed outputs. The later ones end an operation
 * by time limit, stop token, destruction or death of the parent, and require the program to be
 * gone.
 */
#include "driver/command_runner.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "support/process_probe.hpp"
#include "support/run_outcome.hpp"
#include "support/sandbox.hpp"
#include "util/runtime.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

class CommandRunnerTest : public ::testing::Test {
protected:
    Outcome run(const std::string &program, std::vector<std::string> args = {}) {
        return outcome(run_to_completion(*io_, runner_->run_program(program, std::move(args))));
    }
    // Writes the body under the given name and returns the full path. A second call with the same
    // name replaces the first script, so tests that need two at once pass a name.
    std::string script(const std::string &body, const std::string &name = "prog") {
        write_script(dir_ / name, body);
        return (dir_ / name).string();
    }

    TempDir dir_;
    std::unique_ptr<asio::io_context> io_ = runtime();
    CommandRunnerPtr runner_ = system_runner();
};

// On success the expected text is standard output unchanged. On failure it is the program's name
// and its exit status or signal, followed by the trimmed output of both streams if any is left
// after trimming.
struct ScriptCase {
    const char *label;
    std::string body;
    std::vector<std::string> args;
    Outcome expected;
};

TEST_F(CommandRunnerTest, ScriptOutcomes) {
    const ScriptCase cases[] = {
        {"one line, line break kept", "printf 'hello world\\n'\n", {}, {true, "hello world\n"}},
        {"stdout first, then stderr",
         "echo out-line\necho err-line >&2\nexit 1\n",
         {},
         {false, "prog: exit status 1: out-line\nerr-line"}},
        {"nothing printed", "exit 2\n", {}, {false, "prog: exit status 2"}},
        {"only white space printed",
         "printf ' \\n\\t'\nprintf '\\n' >&2\nexit 3\n",
         {},
         {false, "prog: exit status 3"}},
        {"standard error dropped on success", "echo noise >&2\n", {}, {true, ""}},
        {"high exit code", "exit 255\n", {}, {false, "prog: exit status 255"}},
        {"invalid UTF-8 replaced",
         "printf '\\377bad'\nexit 1\n",
         {},
         {false,
          "prog: exit status 1: \xEF\xBF\xBD"
          "bad"}},
        {"Unicode white space trimmed",
         "printf '\\342\\200\\203x\\342\\200\\203'\nexit 1\n",
         {},
         {false, "prog: exit status 1: x"}},
        {"killed by a signal", "kill -9 $$\n", {}, {false, "prog: signal 9"}},
        {"arguments passed one by one, no shell",
         "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n",
         {"two words", "", "$HOME", "'q\"", "line\nbreak", "--flag", "*"},
         {true, "[two words][][$HOME]['q\"][line\nbreak][--flag][*]"}},
        {"standard input is null", "readlink /proc/$$/fd/0\ncat\n", {}, {true, "/dev/null\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run(script(c.body), c.args), c.expected);
    }
}

TEST_F(CommandRunnerTest, ProgramsThatCannotStart) {
    write_file(dir_ / "plain.txt", "echo not executable\n");
    // The last case passes the length 9 explicitly (3 + 1 + 5 characters), because a string built
    // from the bare literal would end at the NUL and hide what is tested.
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"/nonexistent-dir/sub/tool-x", {}, "tool-x: No such file or directory (os error 2)"},
        {"sorvendale-no-such-program",
         {},
         "sorvendale-no-such-program: No such file or directory (os error 2)"},
        {(dir_ / "plain.txt").string(), {}, "plain.txt: Permission denied (os error 13)"},
        {script("echo ran\n"), {std::string("cut\0short", 9)}, "prog: an argument contains a NUL character"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(run(c.program, c.args), (Outcome{false, c.expected}));
    }
}

TEST(ProgramDisplayName, LastComponent) {
    // Both kinds of slash separate components, and trailing slashes and "." components are
    // skipped: "a/./b/." gives "b". Where no usable last component remains, as with "a/..", "/" or
    // an empty string, the input comes back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/osascript", "osascript"},
        {"C:\\Program Files\\KDE Connect\\bin\\kdeconnect-cli.exe", "kdeconnect-cli.exe"},
        {"kdeconnect-cli", "kdeconnect-cli"},
        {"mixed/dir\\tool", "tool"},
        {"dir/sub/", "sub"},
        {"a/./b/.", "b"},
        {"a/..", "a/.."},
        {"/", "/"},
        {"C:\\", "C:\\"},
        {"", ""},
    };
    for (const auto &[program, name] : cases) EXPECT_EQ(program_display_name(program), name) << program;
}

TEST_F(CommandRunnerTest, SeveralMegabytesOnBothOutputsReturnedWhole) {
    // Both amounts are far beyond what a pipe holds, so the script blocks unless its outputs are
    // drained while it runs. A runner that waited for the exit before reading would never finish.
    const auto prog = script(
        "head -c 6000000 /dev/zero | tr '\\000' a\n"
        "head -c 3000000 /dev/zero >&2\n");
    const Outcome r = run(prog);
    ASSERT_TRUE(r.ok) << r.text.substr(0, 200);
    EXPECT_EQ(r.text.size(), 6000000u);
    EXPECT_EQ(r.text.find_first_not_of('a'), std::string::npos);
}

TEST_F(CommandRunnerTest, ClosedOutputsStillWaitedFor) {
    // The script closes both outputs at once, so the reader sees their end about 0.3 s before the
    // exit. End of output must not be taken for the end of the program, or the status 4 would be
    // lost.
    const auto prog = script("exec >&- 2>&-\nsleep 0.3\necho $$ > \"$0.done\"\nexit 4\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(prog), (Outcome{false, "prog: exit status 4"}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_TRUE(std::filesystem::exists(prog + ".done"));
}

// The script records its own pid and that of a program it started, then waits.
constexpr const char *k_waiting_script =
    "echo $$ > \"$0.pid\"\n"
    "sleep 60 &\n"
    "echo $! > \"$0.child\"\n"
    "wait\n";

TEST_F(CommandRunnerTest, TimeLimitKillsAndReapsTheProgram) {
    const auto prog = script(k_waiting_script);
    ASSERT_TRUE(run(script("exit 0\n", "warm-up")).ok);  // the runtime opens its reactor once
    const int descriptors = open_descriptor_count();
    const auto start = std::chrono::steady_clock::now();
    // The limit leaves the script ample time to write both pids before it is killed.
    auto r = run_to_completion(*io_, with_timeout(5s, runner_->run_program(prog, {})));
    EXPECT_FALSE(r.has_value());
    // The bound lies well between the 5 s limit and the 60 s sleep, so a slow machine passes but
    // waiting for the program does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 25s) << "the program's 60 s were waited out";

    const pid_t pid = wait_for_pid_file(prog + ".pid", 0ms);
    const pid_t child = wait_for_pid_file(prog + ".child", 0ms);
    // A pid of 0 must not reach the checks below: kill(0, 0) addresses the caller's own process
    // group and would succeed.
    ASSERT_GT(pid, 0);
    ASSERT_GT(child, 0);
    // Killed and reaped before the time limit's result came back: not even a zombie remains.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // What it started was in its process group and is killed too.
    EXPECT_TRUE(process_stops(child, 10s));
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(CommandRunnerTest, StopTokenKillsTheProgram) {
    // With exec the shell becomes the sleep, so the recorded pid is that of the program still
    // running.
    const auto prog = script("echo $$ > \"$0.pid\"\nexec sleep 30\n");
    StopToken stop;
    // Stopped once the program is surely running.
    auto stop_when_started = [&]() -> asio::awaitable<void> {
        asio::steady_timer poll(co_await asio::this_coro::executor);
        // Looks without waiting and sleeps on a timer instead, because this coroutine shares the
        // runtime's thread with the runner; a blocking wait would keep the program from being
        // started.
        while (wait_for_pid_file(prog + ".pid", 0ms) <= 0) {
            poll.expires_after(10ms);
            co_await poll.async_wait(asio::use_awaitable);
        }
        stop.cancel();
    };
    asio::co_spawn(*io_, stop_when_started(), asio::detached);
    auto r = run_to_completion(*io_, until_stopped(stop, runner_->run_program(prog, {})));
    EXPECT_FALSE(r.has_value());
    const pid_t pid = wait_for_pid_file(prog + ".pid", 0ms);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST_F(CommandRunnerTest, DestroyedOperationKillsTheProgram) {
    const auto prog = script("echo $$ > \"$0.pid\"\nexec sleep 30\n");
    const int descriptors = open_descriptor_count();
    auto discard = [](asio::awaitable<Result<std::string>> op) -> asio::awaitable<void> {
        (void)co_await std::move(op);
    };
    asio::co_spawn(*io_, discard(runner_->run_program(prog, {})), asio::detached);
    pid_t pid = 0;
    // Runs the runtime in slices of 10 ms, up to 30 s in all, only until the script has recorded
    // its pid; the operation is then still suspended.
    for (int i = 0; i < 3000 && pid == 0; ++i) {
        io_->run_for(10ms);
        pid = wait_for_pid_file(prog + ".pid", 0ms);
    }
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(process_running(pid));
    // Destroying the runtime destroys the suspended coroutine and with it the operation. The pid
    // is checked straight afterwards with no grace period, so killing and reaping must be finished
    // when this returns.
    io_.reset();
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(CommandRunnerTest, ProgramDiesWithTheProcessThatRanIt) {
    const auto prog = script("echo $$ > \"$0.pid\"\nexec sleep 60\n");
    // A copy of this test process runs the program and is then killed without any chance to
    // clean up.
    const pid_t runner_process = ::fork();
    ASSERT_GE(runner_process, 0);
    if (runner_process == 0) {
        // The copy builds its own runtime, since the inherited one shares kernel objects such as
        // its epoll descriptor with the parent. It leaves by _exit, so the fixture's destructors
        // do not run twice and remove the directory under the parent.
        auto io = runtime();
        (void)run_to_completion(*io, runner_->run_program(prog, {}));
        ::_exit(0);
    }
    const pid_t pid = wait_for_pid_file(prog + ".pid", 10s);
    ::kill(runner_process, SIGKILL);
    int status = 0;
    ::waitpid(runner_process, &status, 0);
    // Checked only after the copy has been killed and reaped, so that a failure here leaves no
    // stray process.
    ASSERT_GT(pid, 0);
    // The program is not a child of this process and cannot be waited for with waitpid, hence the
    // polling with a time limit.
    EXPECT_TRUE(process_stops(pid, 5s));
}

TEST_F(CommandRunnerTest, ProgramStartsWithDefaultSignalHandling) {
    // This process catches SIGUSR1, ignores SIGPIPE and blocks SIGUSR2; the program does none
    // of these.
    asio::signal_set caught(*io_, SIGUSR1);
    struct sigaction ignore = {};
    struct sigaction old_pipe = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
    // cat reads its own status file, so the lines show the signal state that the started program
    // itself has.
    const Outcome seen = run("/bin/cat", {"/proc/self/status"});
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    // The mask and the SIGPIPE handling are already restored at this point, so a failing assertion
    // cannot leave them changed for later tests.
    ASSERT_TRUE(seen.ok) << seen.text;
    // Each field is a bit mask in hexadecimal with one bit per signal; all zeros means that
    // nothing is blocked, ignored or caught.
    for (const char *line : {"\nSigBlk:\t0000000000000000\n", "\nSigIgn:\t0000000000000000\n",
                             "\nSigCgt:\t0000000000000000\n"}) {
        EXPECT_NE(seen.text.find(line), std::string::npos) << line << seen.text;
    }
}

TEST_F(CommandRunnerTest, NothingStartsUntilAwaited) {
    const auto prog = script("touch \"$0.ran\"\n");
    { auto dropped = runner_->run_program(prog, {}); }
    auto pending = runner_->run_program(prog, {});
    // Gives the runtime time to start anything that was queued too early. Both the dropped and the
    // pending operation would create the same marker file, so one check covers the two.
    io_->run_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(prog + ".ran"));
    EXPECT_EQ(outcome(run_to_completion(*io_, std::move(pending))), (Outcome{true, ""}));
    // Shows that the script does create the marker once awaited, which gives the earlier check for
    // its absence its meaning.
    EXPECT_TRUE(std::filesystem::exists(prog + ".ran"));
}

}  // namespace
