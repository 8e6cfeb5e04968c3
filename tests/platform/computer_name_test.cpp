/*
 * Checks that computer_name takes COMPUTERNAME as it stands and turns to the kernel's host name
 * when that variable is empty or not valid UTF-8. The hostname program is tested separately, with
 * a temporary directory as the whole PATH, so that only a script placed there can be found.
 */
#include "platform/computer_name.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/hostname.hpp"
#include "support/sandbox.hpp"
#include "util/text.hpp"

using namespace sorvendale;
using sorvendale::testing::ScopedEnv;
using sorvendale::testing::TempDir;

namespace {

TEST(ComputerName, TakesComputernameUnchanged) {
    ScopedEnv name("COMPUTERNAME", " Office PC ");
    EXPECT_EQ(computer_name(), " Office PC ");
}

TEST(ComputerName, EmptyOrInvalidComputernameFallsThroughToTheKernelName) {
    std::ifstream in("/proc/sys/kernel/hostname");
    const std::string kernel((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Where the /proc file does not exist the stream reads as empty, which also leads to the skip.
    if (trim(kernel).empty()) GTEST_SKIP() << "no kernel host name here";
    for (const char *value : {"", "\xff"}) {
        ScopedEnv name("COMPUTERNAME", value);
        EXPECT_EQ(computer_name(), std::string(trim(kernel)));
    }
}

TEST(HostnameProgram, GivesItsOutputWhateverItsExitStatus) {
    TempDir dir;
    // Blanks and the line break must come back untrimmed, stderr must stay out of the result, and
    // exit status 3 must not discard it.
    sorvendale::testing::write_script(dir / "hostname", "printf '  fake-host \\n'\necho noise >&2\nexit 3\n");
    ScopedEnv path("PATH", dir.path().string());
    EXPECT_EQ(platform::hostname_program_output(), std::optional<std::string>("  fake-host \n"));
}

TEST(HostnameProgram, MissingProgramGivesNothing) {
    TempDir dir;
    ScopedEnv path("PATH", dir.path().string());
    EXPECT_EQ(platform::hostname_program_output(), std::nullopt);
}

}  // namespace
