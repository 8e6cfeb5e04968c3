/*
 * Checks where registry operations land on a system without the Windows registry: values go to a
 * registry.json file and autostart to a desktop entry. One test asks only for the two places under
 * different environment variables. The other makes the calls that take no registry argument and
 * reads the resulting files. The variables are set before the first call, so that everything lands
 * in the test's own temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/registry_stand_in.hpp"
#include "service/autostart.hpp"
#include "service/registry_values.hpp"
#include "support/sandbox.hpp"

namespace sorvendale {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(StandInPlaces, StoreBesideConfigAndXdgAutostart) {
    TempDir dir;
    // An XDG_CONFIG_HOME that is not absolute counts as unset: "relative" and no value both lead
    // to home/.config/autostart.
    struct {
        std::optional<std::string> xdg;
        std::string autostart;
    } cases[] = {
        {(dir / "xdg").string(), (dir / "xdg" / "autostart").string()},
        {std::string("relative"), (dir / "home" / ".config" / "autostart").string()},
        {std::nullopt, (dir / "home" / ".config" / "autostart").string()},
    };
    for (const auto &c : cases) {
        ScopedEnv config("SORVENDALE_CONFIG", (dir / "cfg" / "config.json").string());
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", (dir / "home").string());
        platform::StandInPlaces places = platform::system_stand_in_places();
        EXPECT_EQ(places.store_file, (dir / "cfg" / "registry.json").string());
        EXPECT_EQ(places.autostart_dir, c.autostart);
    }
}

// The operations on the system's registry, end to end.
TEST(StandInPlaces, SystemOperationsUseThem) {
    TempDir dir;
    ScopedEnv config("SORVENDALE_CONFIG", (dir / "cfg" / "config.json").string());
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "xdg").string());

    ASSERT_TRUE(edit_user_path("/opt/sorvendale", true));
    EXPECT_NE(testing::read_file(dir / "cfg" / "registry.json").find("/opt/sorvendale"), std::string::npos);
    EXPECT_EQ(reg_get_string(*platform::user_registry(), "Environment", "Path")->text, "/opt/sorvendale");

    EXPECT_FALSE(autostart_enabled());
    ASSERT_TRUE(set_autostart(true));
    EXPECT_TRUE(autostart_enabled());
    fs::path entry = dir / "xdg" / "autostart" / "sorvendale-bridge.desktop";
    Result<std::string> exe = exe_path();
    ASSERT_TRUE(exe);
    // The newline is part of the match, so the Exec line must end right after --background.
    EXPECT_NE(testing::read_file(entry).find("Exec=" + *exe + " app --background\n"), std::string::npos);
    ASSERT_TRUE(set_autostart(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(autostart_enabled());
}

}  // namespace
}  // namespace sorvendale
