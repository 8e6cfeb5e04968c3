// The configuration's paths and files on Windows paths and Windows error codes.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/files.hpp"
#include "config/paths.hpp"
#include "platform/paths.hpp"
#include "support/sandbox.hpp"

using namespace sorvendale;
namespace sandbox = sorvendale::testing;

namespace {

TEST(WinConfigPath, UnderAppDataWithBackslashes) {
    sandbox::ScopedEnv config("SORVENDALE_CONFIG", std::nullopt);
    {
        sandbox::ScopedEnv appdata("APPDATA", "Z:\\Users\\\xc3\x89mile\\AppData\\Roaming");
        const auto path = config_path();
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, "Z:\\Users\\\xc3\x89mile\\AppData\\Roaming\\sorvendale\\config.json");
    }
    sandbox::ScopedEnv appdata("APPDATA", std::nullopt);
    auto missing = config_path();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "%AppData% is not set");

    EXPECT_EQ(sibling_path("Z:\\a b\\sorvendale\\config.json", "panel.key"),
              "Z:\\a b\\sorvendale\\panel.key");
    sandbox::ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(user_profile_dir().error(), "USERPROFILE is not set");
}

TEST(WinConfigFiles, WriteCreatesDirectoriesAndRemovalToleratesMissing) {
    sandbox::TempDir dir;
    const std::string file = platform::from_fs_path(dir / "AppData" / "sorvendale" / "config.json");
    ASSERT_TRUE(write_atomic(file, "{}\n")) << write_atomic(file, "{}\n").error();
    EXPECT_EQ(sandbox::read_file(platform::to_fs_path(file)), "{}\n");
    EXPECT_FALSE(std::filesystem::exists(platform::to_fs_path(file + ".tmp")));

    EXPECT_TRUE(remove_file_if_exists(file));
    // Missing file, and missing directory (ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND).
    for (const auto &path : {file, platform::from_fs_path(dir / "gone" / "config.json")}) {
        const Status removed = remove_file_if_exists(path);
        EXPECT_TRUE(removed) << path << ": " << removed.error();
    }
    const Status reported = remove_file_reported(file);
    ASSERT_FALSE(reported);
    EXPECT_EQ(reported.error().rfind("remove " + file + ": ", 0), 0u) << reported.error();
    EXPECT_NE(reported.error().find(" (os error 2)"), std::string::npos) << reported.error();
}

}  // namespace
