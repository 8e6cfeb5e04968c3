/*
 * Checks how apply_prelude rewrites an argument list, given the kind of build and a callback that
 * tells whether the console is the program's own. The callbacks are stubs, so the tests need no
 * real console.
 */
#include "main/prelude.hpp"

#include <gtest/gtest.h>

using namespace sorvendale;

namespace {

using Strings = std::vector<std::string>;

bool own_console() { return true; }
bool shared_console() { return false; }
bool must_not_ask() {
    ADD_FAILURE() << "the console is asked about only when there are no arguments";
    return false;
}

TEST(Prelude, WindowedBuildRunsAppByItself) {
    // A leading `-psn_` argument is dropped and `app` put in its place, even before a command:
    // `-psn_0_1 version` becomes `app version`. Without the underscore, or with a capital in
    // `--Background`, the list stays as it is.
    const struct {
        Strings in, out;
    } cases[] = {
        {{"SB"}, {"SB", "app"}},
        {{"SB", "--background"}, {"SB", "app", "--background"}},
        {{"SB", "-psn_0_12345"}, {"SB", "app"}},
        {{"SB", "-psn_0_1", "--background"}, {"SB", "app", "--background"}},
        {{"SB", "-psn_0_1", "version"}, {"SB", "app", "version"}},
        {{"SB", "run", "--background"}, {"SB", "run", "--background"}},
        {{"SB", "--Background"}, {"SB", "--Background"}},
        {{"SB", "-psn"}, {"SB", "-psn"}},
        {{"SB", "app"}, {"SB", "app"}},
    };
    for (const auto &c : cases) {
        auto p = apply_prelude(c.in, BuildKind::windowed, must_not_ask);
        EXPECT_EQ(p.args, c.out) << c.in.size();
        EXPECT_FALSE(p.detached);
    }
}

TEST(Prelude, ConsoleBuildRunsAppOnlyOnAConsoleOfItsOwn) {
    auto own = apply_prelude({"sv"}, BuildKind::console, own_console);
    EXPECT_EQ(own.args, (Strings{"sv", "app"}));
    EXPECT_TRUE(own.detached);

    auto shared = apply_prelude({"sv"}, BuildKind::console, shared_console);
    EXPECT_EQ(shared.args, (Strings{"sv"}));
    EXPECT_FALSE(shared.detached);

    // The console build leaves alone even the arguments that the windowed build would rewrite.
    for (const Strings &args :
         {Strings{"sv", "--background"}, Strings{"sv", "-psn_1"}, Strings{"sv", "help"}}) {
        auto p = apply_prelude(args, BuildKind::console, must_not_ask);
        EXPECT_EQ(p.args, args);
        EXPECT_FALSE(p.detached);
    }
}

}  // namespace
