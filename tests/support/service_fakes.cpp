/*
 * Lets service code run without touching the real system: programs are recorded and answered by a
 * settable function, and the host's paths lead into a temporary directory. run_service drives such
 * a coroutine to its end and hands back its result, so a test can call it like a plain function.
 */
#include "support/service_fakes.hpp"

#include "config/files.hpp"
#include "util/runtime.hpp"

namespace sorvendale::testing {

boost::asio::awaitable<Result<std::string>> RecordingRunner::run_program(std::string program,
                                                                         std::vector<std::string> args) {
    Call call{std::move(program)};
    call.insert(call.end(), args.begin(), args.end());
    // Recorded before `answer` runs, so an answer function already finds its own run in `calls`.
    calls.push_back(call);
    co_return answer(call);
}

ServiceSandbox::ServiceSandbox() {
    host.runner = runner;
    // The lambdas capture `this`, so the host must not be used after the sandbox is gone.
    host.exe_path = [this]() -> Result<std::string> { return (dir / "bin" / "sorvendale").string(); };
    host.profile_dir = [this]() -> Result<std::string> { return profile(); };
    host.config_file = [this]() -> Result<std::string> {
        return (dir / "home" / "cfg" / "config.json").string();
    };
    host.write_file = write_atomic;
    host.remove_file = remove_file_reported;
}

namespace {

// co_spawn needs a result type that can be made empty.
boost::asio::awaitable<std::optional<Result<std::string>>> optional_result(
    boost::asio::awaitable<Result<std::string>> task) {
    co_return co_await std::move(task);
}

}  // namespace

Result<std::string> run_service(boost::asio::awaitable<Result<std::string>> task) {
    auto io = runtime();
    return *run_to_completion(*io, optional_result(std::move(task)));
}

}  // namespace sorvendale::testing
