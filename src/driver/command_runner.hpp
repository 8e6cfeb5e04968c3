#pragma once
// CommandRunner: runs one external program for its standard output. Every program the system
// starts for a result goes through one of these, so tests can stand a recording runner in.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace sorvendale {

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs `program` (a bare name or a full path) with `args`, each passed as its own argument,
    // never through a shell. Nothing starts until the result is awaited; abandoning the await
    // (a time limit, a cancelled task) kills the program. Gives standard output, or an error text.
    virtual boost::asio::awaitable<Result<std::string>> run_program(std::string program,
                                                                    std::vector<std::string> args) = 0;
};

using CommandRunnerPtr = std::shared_ptr<CommandRunner>;

// The real runner: child processes with null input and both outputs captured. Stateless; each
// call gives a new instance.
CommandRunnerPtr system_runner();

// The name a program is shown by in error texts: the last component of its path ("/" and "\\"
// both separate), or the whole text when the path ends in no file name.
std::string program_display_name(std::string_view program);

}  // namespace sorvendale
