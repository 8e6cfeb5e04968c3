#pragma once
// Starting one child process directly (no shell) with null input and both outputs captured.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace sorvendale {

struct ChildOutput {
    std::string out;
    std::string err;
    std::int32_t exit_code = 0;  // meaningful when `signal` is 0
    int signal = 0;              // the signal that ended the child (POSIX only), else 0
};

// Starts `program` (a bare name is looked up on PATH) with `args`, standard input null,
// standard output and standard error each on a pipe read on the awaiting runtime. Completes when
// the child has exited and both outputs have ended; the outputs are kept whole. The error is the
// system's text with " (os error N)". Nothing starts before the first await. Cancelling the
// await, or destroying the operation, kills the child at once and reaps it.
boost::asio::awaitable<Result<ChildOutput>> run_child_process(std::string program,
                                                              std::vector<std::string> args);

}  // namespace sorvendale
