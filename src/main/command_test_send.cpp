#include <cstdio>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/paths.hpp"
#include "driver/driver.hpp"
#include "main/commands.hpp"
#include "protocol/frame.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

// One line of standard input, line break included, read until a line break or the end of input.
// The thread blocks meanwhile; the command has nothing else to do.
std::string read_answer_line() {
    std::string line;
    for (int c; (c = std::getc(stdin)) != EOF;) {
        line += static_cast<char>(c);
        if (c == '\n') break;
    }
    // A line that is no text counts as no answer.
    if (!is_valid_utf8(line)) line.clear();
    return line;
}

// The first word of the answer; words are separated by Unicode white space.
std::string_view first_word(std::string_view answer) {
    const std::string_view rest = trim(answer);
    std::size_t pos = 0;
    while (pos < rest.size()) {
        const std::size_t start = pos;
        const auto cp = next_code_point(rest, pos);
        if (cp && is_white_space(*cp)) return rest.substr(0, start);
    }
    return rest;
}

}  // namespace

boost::asio::awaitable<Status> command_test_send(std::vector<std::string> args, StopToken) {
    // No flag parsing: an argument starting with "-" is a recipient or a text like any other.
    if (args.size() != 2) co_return fail("usage: sorvendale test-send +48501234567 \"text\"");
    auto path = config_path();
    if (!path) co_return path.failure();
    auto config = read_config(*path);
    if (!config) co_return fail(config_error_text(config.error()));
    auto driver = driver_from_config(config->driver, config->driver_options);
    if (!driver) co_return driver.failure();
    CommandParams params{args[0], args[1]};
    if (auto valid = validate_send_params(params); !valid) co_return valid;

    write_stdout("Send " + quote(params.body) + " to " + params.to + " via " + std::string(driver->name()) +
                 "? Type yes to confirm: ");
    if (first_word(read_answer_line()) != "yes") co_return fail("cancelled");
    co_return co_await send_text(std::move(*driver), std::move(params.to), std::move(params.body));
}

}  // namespace sorvendale
