#include <gtest/gtest.h>

#include "support/sandbox.hpp"

using namespace sorvendale::testing;

namespace {

// Commands whose work is not built yet answer so, never with success. A row goes when its
// command lands.
TEST(PendingCommands, AnswerThatTheyAreNotAvailable) {
    const struct {
        const char *program, *word;
    } cases[] = {
        {"sorvendale", "pair"},
        {"sorvendale", "run"},
    };
    for (const auto &c : cases) {
        auto r = run_process_sync({program_path(c.program), c.word});
        EXPECT_EQ(r.exit_code, 1) << c.word;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  std::string("error: `sorvendale ") + c.word + "` is not available in this build yet\n");
    }
}

}  // namespace
