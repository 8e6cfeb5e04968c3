/*
 * Runs a probe program through the Windows runner and checks result texts, program lookup and
 * clean-up. The fixture sets the probe's mode in the environment, which the child inherits, and
 * the arguments then tell it step by step what to print, how to exit or where to write its pid.
 * Tests that end a program early first wait for that pid file, so that they act on a process that
 * has really started, and then wait on the pid until the process has ended.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <boost/asio/detached.hpp>
#include <chrono>
#include <filesystem>
#include <thread>

#include "driver/command_runner.hpp"
#include "support/run_outcome.hpp"
#include "support/sandbox.hpp"
#include "support/win_process.hpp"
#include "util/runtime.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

// Starting a process under a busy Wine can take seconds: wait for the file generously.
DWORD read_pid(const std::filesystem::path &file) {
    // 3000 tries 10 ms apart make about 30 s; 0 then means that no pid was ever written, which
    // callers must check before using it.
    for (int i = 0; i < 3000; ++i) {
        const std::string text = read_file(file);
        if (!text.empty()) return static_cast<DWORD>(std::stoul(text));
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

bool process_ended(DWORD pid, DWORD wait_ms = 10000) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // A pid that can no longer be opened counts as ended. A process that has ended but is still
    // held open by another handle can be opened, and the wait below then returns at once.
    if (process == nullptr) return true;
    const bool ended = WaitForSingleObject(process, wait_ms) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// The probe program in its "steps" mode stands in for the programs the drivers run.
class WinRunnerTest : public ::testing::Test {
protected:
    Outcome run(std::vector<std::string> args, const std::string &program = probe_) {
        return outcome(run_to_completion(*io_, runner_->run_program(program, std::move(args))));
    }

    // Starts the probe with its result discarded, runs the runtime until the probe has written
    // its pid to `pid_file`, and gives that pid (0 when it never did).
    DWORD start_sleeping_probe(const std::filesystem::path &pid_file) {
        auto discard = [](asio::awaitable<Result<std::string>> op) -> asio::awaitable<void> {
            (void)co_await std::move(op);
        };
        asio::co_spawn(*io_,
                       discard(runner_->run_program(probe_, {"pid=" + pid_file.string(), "sleep=120000"})),
                       asio::detached);
        DWORD pid = 0;
        for (int i = 0; i < 3000 && pid == 0; ++i) {
            io_->run_for(10ms);
            // read_pid blocks this thread for up to 30 s when the file is empty, and the runtime
            // would stand still meanwhile. It is therefore called only once there is something to
            // read.
            if (!read_file(pid_file).empty()) pid = read_pid(pid_file);
        }
        return pid;
    }

    // Static because run() uses it as a default argument, which a non-static member cannot be.
    static inline const std::string probe_ = (own_directory() / SORVENDALE_PROBE).string();
    ScopedEnv mode_{"SORVENDALE_PROBE_MODE", "steps"};
    TempDir dir_;
    std::unique_ptr<asio::io_context> io_ = runtime();
    CommandRunnerPtr runner_ = system_runner();
};

TEST_F(WinRunnerTest, Outcomes) {
    // Windows exit codes are unsigned 32-bit values but are reported as signed: 3221225477 -
    // 4294967296 = -1073741819.
    const struct {
        const char *label;
        std::vector<std::string> args;
        Outcome expected;
    } cases[] = {
        {"one line, line break kept", {"out=hello world"}, {true, "hello world\n"}},
        {"standard error dropped on success", {"out=o", "err=e"}, {true, "o\n"}},
        {"standard output first, then standard error",
         {"err=err-line", "out=out-line", "exit=1"},
         {false, "win_probe.exe: exit status 1: out-line\nerr-line"}},
        {"no output", {"exit=2"}, {false, "win_probe.exe: exit status 2"}},
        {"a status code reads as a negative number",
         {"exit=3221225477"},
         {false, "win_probe.exe: exit status -1073741819"}},
        {"arguments with blanks and quotes arrive whole",
         {"out=a \"b\" \\\\c\\"},
         {true, "a \"b\" \\\\c\\\n"}},
    };
    for (const auto &c : cases) EXPECT_EQ(run(c.args), c.expected) << c.label;
}

TEST_F(WinRunnerTest, StartedWithoutAConsoleWindowAndWithNullInput) {
    const Outcome out = run({"console", "stdin"});
    ASSERT_TRUE(out.ok) << out.text;
    // CREATE_NO_WINDOW: a console of the child's own that has no window.
    EXPECT_EQ(out.text, "console=1 window=0\nstdin=" + std::to_string(FILE_TYPE_CHAR) + ":0\n");
}

TEST_F(WinRunnerTest, SeveralMegabytesOnBothOutputsReturnedWhole) {
    // The failing exit is needed to see both streams, as standard error is dropped on success. The
    // text is then the prefix, 3000000 times "o" and 3000000 times "e".
    const Outcome out = run({"fill=3000000", "exit=1"});
    ASSERT_FALSE(out.ok);
    const std::string prefix = "win_probe.exe: exit status 1: ";
    ASSERT_EQ(out.text.size(), prefix.size() + 6000000);
    EXPECT_EQ(out.text.substr(prefix.size(), 3000000), std::string(3000000, 'o'));
    EXPECT_EQ(out.text.substr(prefix.size() + 3000000), std::string(3000000, 'e'));
}

TEST_F(WinRunnerTest, ProgramsThatCannotStart) {
    const Outcome missing = run({}, (dir_ / "missing.exe").string());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text.rfind("missing.exe: ", 0), 0u) << missing.text;
    EXPECT_NE(missing.text.find("(os error "), std::string::npos) << missing.text;

    // A bare name is never looked up in the working directory.
    std::filesystem::copy_file(probe_, dir_ / "only-in-cwd.exe");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    const Outcome in_cwd = run({"out=ran"}, "only-in-cwd");
    // Restored before the checks, since the working directory belongs to the whole process and
    // Windows does not remove a directory that is in use as one.
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(in_cwd.ok);
    EXPECT_EQ(in_cwd.text.rfind("only-in-cwd: ", 0), 0u) << in_cwd.text;
    EXPECT_NE(in_cwd.text.find("(os error 2)"), std::string::npos) << in_cwd.text;
}

TEST_F(WinRunnerTest, BareNameFoundOnPath) {
    std::filesystem::copy_file(probe_, dir_ / "on-path.exe");
    // The temporary directory replaces the whole search path until the end of the test, so the
    // copy can only be found there; the bare name must also match the file with its .exe ending.
    ScopedEnv path("PATH", dir_.path().string());
    EXPECT_EQ(run({"out=found"}, "on-path"), (Outcome{true, "found\n"}));
}

TEST_F(WinRunnerTest, TimeLimitKillsTheProgram) {
    const auto pid_file = dir_ / "pid";
    // The limit leaves the probe ample time to start and write its pid before it is killed.
    const auto start = std::chrono::steady_clock::now();
    auto r = run_to_completion(
        *io_, with_timeout(10s, runner_->run_program(probe_, {"pid=" + pid_file.string(), "sleep=120000"})));
    EXPECT_FALSE(r.has_value());
    // 60 s lies between the 10 s limit and the 120 s sleep, which leaves room for a slow start and
    // still catches a runner that waits for the program.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "the program's 120 s were waited out";
    const DWORD pid = read_pid(pid_file);
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(process_ended(pid));
}

TEST_F(WinRunnerTest, DestroyedOperationKillsTheProgram) {
    const DWORD pid = start_sleeping_probe(dir_ / "pid");
    ASSERT_NE(pid, 0u);
    // Destroys the suspended operation along with the runtime; that alone has to end the probe,
    // which would otherwise sleep for 120 s.
    io_.reset();
    EXPECT_TRUE(process_ended(pid));
}

TEST_F(WinRunnerTest, ProgramDiesWithTheProcessThatRanIt) {
    // A probe runs the program through its own runner and is then terminated without any
    // chance to clean up.
    const auto runner_pid_file = dir_ / "runner-pid";
    // Overrides the fixture's "steps" mode for this test. Two processes result: the probe started
    // here, whose pid goes to runner-pid, and the program it runs, whose pid goes to the file
    // named in the arguments.
    ScopedEnv mode("SORVENDALE_PROBE_MODE", "runner");
    ScopedEnv out("SORVENDALE_PROBE_OUT", runner_pid_file.string());
    const DWORD pid = start_sleeping_probe(dir_ / "pid");
    ASSERT_NE(pid, 0u);
    const DWORD runner = read_pid(runner_pid_file);
    ASSERT_NE(runner, 0u);
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, runner);
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(TerminateProcess(process, 9));
    CloseHandle(process);
    // This test's own operation is still alive in io_, and only the process in the middle was
    // terminated, so the program's end must follow from the death of the process that ran it.
    EXPECT_TRUE(process_ended(pid, 20000));
}

}  // namespace
