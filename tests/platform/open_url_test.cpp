#include "platform/open_url.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/sandbox.hpp"

using namespace sorvendale;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using sorvendale::testing::ScopedEnv;
using sorvendale::testing::TempDir;

namespace {

// Children of this process that the system still holds, running or not yet reaped.
int child_count() {
    int count = 0;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries that are not processes, and processes that ended since the listing, have no
        // readable stat and are skipped.
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may itself contain spaces or ')', so the
        // fields are counted from the last one. In "12 (a) b) S 1" the state is S and the parent
        // 1.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid()) ++count;
    }
    return count;
}

TEST(OpenUrl, PassesTheTextAsOneArgumentAndLeavesNoZombie) {
    TempDir dir;
    const auto out = dir / "args";
    // The script writes to a ".part" file and then renames it, so once the awaited file exists it
    // is complete. Brackets around each argument would show a text split into several.
    sorvendale::testing::write_script(dir / "xdg-open", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" +
                                                            out.string() + ".part'\nmv '" + out.string() +
                                                            ".part' '" + out.string() + "'\n");
    // The sandbox comes first so that its xdg-open wins; the system directories are still needed
    // for mv.
    ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
    ASSERT_TRUE(platform::open_url("/tmp/a file; echo $HOME 'q'").ok());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sorvendale::testing::read_file(out), "[/tmp/a file; echo $HOME 'q']");
    // The child ends a little after its file appears, so reaping it gets what is left of the same
    // deadline.
    while (child_count() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(child_count(), 0);
}

TEST(OpenUrl, MissingOpenerGivesTheSystemText) {
    TempDir dir;
    // PATH names only an empty directory, so the opener cannot be found.
    ScopedEnv path("PATH", dir.path().string());
    auto r = platform::open_url("https://example.test/");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

}  // namespace
