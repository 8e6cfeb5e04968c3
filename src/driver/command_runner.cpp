/*
 * Runs external programs as coroutines and gives back either their output or an error text. A run
 * succeeds only with exit status 0 and no signal; errors begin with the program's short name where
 * its path yields one.
 */
#include "driver/command_runner.hpp"

#include "platform/process.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

namespace asio = boost::asio;

// The error of a finished run: "{name}: {status}" and ": {output}" when there is any.
std::string failure_text(std::string_view name, const ChildOutput &output) {
    // A run of "/usr/bin/foo" that exits with 2 and prints "bad option" gives "foo: exit status 2:
    // bad option". A signal is reported in place of the exit status.
    std::string text(name);
    text += ": ";
    text += output.signal != 0 ? "signal " + std::to_string(output.signal)
                               : "exit status " + std::to_string(output.exit_code);
    const std::string detail = utf8_lossy(output.out + output.err);
    const std::string_view trimmed = trim(detail);
    if (!trimmed.empty()) {
        text += ": ";
        text += trimmed;
    }
    return text;
}

asio::awaitable<Result<std::string>> run_process(std::string program, std::vector<std::string> args) {
    // Must be made before the program string is moved into the call below.
    const std::string name = program_display_name(program);
    // A NUL would cut the argument short on its way to the program: refuse rather than pass on
    // a different text.
    bool has_nul = program.find('\0') != std::string::npos;
    for (const auto &a : args) has_nul = has_nul || a.find('\0') != std::string::npos;
    if (has_nul) co_return fail(name + ": an argument contains a NUL character");

    auto run = co_await run_child_process(std::move(program), std::move(args));
    if (!run) co_return fail(name + ": " + run.error());
    // On success only `out` is returned; what came in `err` is dropped.
    if (run->signal == 0 && run->exit_code == 0) co_return std::move(run->out);
    co_return fail(failure_text(name, *run));
}

class SystemRunner final : public CommandRunner {
public:
    asio::awaitable<Result<std::string>> run_program(std::string program,
                                                     std::vector<std::string> args) override {
        // The arguments move into the coroutine's own frame, so they stay valid after this call
        // returns.
        return run_process(std::move(program), std::move(args));
    }
};

}  // namespace

CommandRunnerPtr system_runner() { return std::make_shared<SystemRunner>(); }

// Keeps the last useful part of the path: "C:\tools\foo.exe" skips the drive and gives "foo.exe",
// "/usr/bin/" gives "bin". If nothing is left or the last part is "..", the whole text is
// returned.
std::string program_display_name(std::string_view program) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= program.size()) {
        std::size_t end = program.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = program.size();
        const std::string_view part = program.substr(start, end - start);
        const bool drive = start == 0 && part.size() == 2 && part[1] == ':';
        if (!part.empty() && part != "." && !drive) last = part;
        start = end + 1;
    }
    if (last.empty() || last == "..") return std::string(program);
    return std::string(last);
}

}  // namespace sorvendale
