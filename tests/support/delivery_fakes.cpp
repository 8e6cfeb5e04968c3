#include "support/delivery_fakes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "util/log.hpp"

namespace sorvendale::testing {

namespace asio = boost::asio;

asio::awaitable<Result<std::string>> ScriptedRunner::run_program(std::string program,
                                                                 std::vector<std::string> args) {
    calls.push_back({std::move(program), std::move(args)});
    if (answer) co_return *answer;
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
    ++abandoned;
    co_return fail("abandoned");
}

Driver kdeconnect_over(std::shared_ptr<CommandRunner> runner, std::string program) {
    Driver driver;
    driver.kind = DriverKind::Kdeconnect;
    driver.option = "phone1";
    driver.kdeconnect_cli = std::move(program);
    driver.runner = std::move(runner);
    driver.os = "linux";
    return driver;
}

LogCapture::LogCapture() : was_quiet_(log_quiet()) {
    set_log_file(std::fopen((dir_ / "log").string().c_str(), "ab"));
    set_log_quiet(true);
}

LogCapture::~LogCapture() {
    set_log_quiet(was_quiet_);
    set_log_file(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(dir_ / "log"));
    std::string line;
    // "YYYY-MM-DDTHH:MM:SSZ " comes first.
    while (std::getline(in, line)) out.push_back(line.size() > 21 ? line.substr(21) : line);
    return out;
}

std::vector<std::string> LogCapture::lines_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto &line : lines())
        if (line.rfind(prefix, 0) == 0) out.push_back(std::move(line));
    return out;
}

}  // namespace sorvendale::testing
