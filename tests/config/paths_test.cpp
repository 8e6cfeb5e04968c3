/*
 * Checks how the configuration path, the user's home folder and the server address are derived
 * from environment variables, on paths with forward slashes. The configuration path comes from the
 * first usable variable among SORVENDALE_CONFIG, APPDATA, XDG_CONFIG_HOME and HOME, where an empty
 * value counts as unset. Tests that depend on a variable set or clear it before the call, so the
 * environment of the machine does not decide the result.
 */
#include "config/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

using namespace sorvendale;
using sorvendale::testing::ScopedEnv;

namespace {

// An empty optional removes the variable, while an empty string sets it to nothing. Both must fall
// through to the next variable, so the cases cover both.
struct ConfigPathCase {
    const char *label;
    std::optional<std::string> sorvendale_config, appdata, xdg_config_home, home;
    std::string expected;  // the path, or the error text when `error`
    bool error = false;
};

// Makes GoogleTest show the label for a parameter.
void PrintTo(const ConfigPathCase &c, std::ostream *os) { *os << c.label; }

class ConfigPathTest : public ::testing::TestWithParam<ConfigPathCase> {};

TEST_P(ConfigPathTest, FollowsTheVariablesInOrder) {
    const auto &c = GetParam();
    // All four variables are set or cleared in every case, also those that should not matter, and
    // before config_path runs.
    ScopedEnv config("SORVENDALE_CONFIG", c.sorvendale_config);
    ScopedEnv appdata("APPDATA", c.appdata);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    ScopedEnv home("HOME", c.home);
    auto path = config_path();
    if (c.error) {
        ASSERT_FALSE(path.ok());
        EXPECT_EQ(path.error(), c.expected);
    } else {
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_EQ(*path, c.expected);
    }
}

// The labels become part of the test names, so they must be unique and may hold only letters,
// digits and underscores. An explicit file is used as it stands, even when relative, whereas a
// relative XDG_CONFIG_HOME is passed over: "rel" with HOME "/home/u" gives a path below
// "/home/u/.config".
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigPathTest,
    ::testing::Values(ConfigPathCase{"explicit_file_used_unchanged", "/srv/x/my.json", "/appdata", "/xdg",
                                     "/home/u", "/srv/x/my.json"},
                      ConfigPathCase{"relative_explicit_file", "rel/c.json", std::nullopt, std::nullopt,
                                     "/home/u", "rel/c.json"},
                      ConfigPathCase{"empty_explicit_uses_appdata", "", "/appdata", "/xdg", "/home/u",
                                     "/appdata/sorvendale/config.json"},
                      ConfigPathCase{"appdata_with_trailing_separator", std::nullopt, "/appdata/",
                                     std::nullopt, "/home/u", "/appdata/sorvendale/config.json"},
                      ConfigPathCase{"empty_appdata_uses_xdg", std::nullopt, "", "/xdg", "/home/u",
                                     "/xdg/sorvendale/config.json"},
                      ConfigPathCase{"home_config_without_xdg", std::nullopt, std::nullopt, std::nullopt,
                                     "/home/u", "/home/u/.config/sorvendale/config.json"},
                      ConfigPathCase{"empty_xdg_uses_home", std::nullopt, std::nullopt, "", "/home/u",
                                     "/home/u/.config/sorvendale/config.json"},
                      ConfigPathCase{"relative_xdg_is_ignored", std::nullopt, std::nullopt, "rel", "/home/u",
                                     "/home/u/.config/sorvendale/config.json"},
                      ConfigPathCase{"nothing_set", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     "$HOME is not set", true},
                      ConfigPathCase{"all_empty", "", "", "", "", "$HOME is not set", true}),
    [](const auto &info) { return std::string(info.param.label); });

// The text after the last slash is replaced by the name, so "dir/config.json" becomes
// "dir/panel.key". Without a slash the bare name is the result, and only an empty configuration
// path gets "./" in front.
TEST(SiblingPath, LiesBesideTheConfigurationFile) {
    const struct {
        const char *config, *name, *expected;
    } cases[] = {
        {"/home/u/.config/sorvendale/config.json", "bridge.log", "/home/u/.config/sorvendale/bridge.log"},
        {"dir/config.json", "panel.key", "dir/panel.key"},
        {"config.json", "panel.key", "panel.key"},
        {"/config.json", "bridge.log", "/bridge.log"},
        {"", "panel.key", "./panel.key"},
    };
    for (const auto &c : cases) EXPECT_EQ(sibling_path(c.config, c.name), c.expected) << c.config;
}

TEST(UserProfileDir, ReadsHome) {
    {
        ScopedEnv home("HOME", "/home/someone");
        auto dir = user_profile_dir();
        ASSERT_TRUE(dir.ok());
        EXPECT_EQ(*dir, "/home/someone");
    }
    // Unset and empty give the same error. Its text has no dollar sign, unlike the one from
    // config_path.
    for (const auto &value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv home("HOME", value);
        auto dir = user_profile_dir();
        ASSERT_FALSE(dir.ok());
        EXPECT_EQ(dir.error(), "HOME is not set");
    }
}

// Bytes that are not valid UTF-8 count as unusable and give the default, as do unset and empty.
// Other values come back untouched, so trailing slashes and surrounding blanks are still there for
// the caller to handle.
TEST(ServerUrl, UsesTheVariableOnlyWhenItIsUsableText) {
    const struct {
        std::optional<std::string> value;
        std::string expected;
    } cases[] = {
        {std::nullopt, default_server_url()},
        {"", default_server_url()},
        {"\xff\xfe", default_server_url()},
        {"http://127.0.0.1:8080//", "http://127.0.0.1:8080//"},
        {" https://example.test ", " https://example.test "},
    };
    for (const auto &c : cases) {
        ScopedEnv server("SORVENDALE_SERVER", c.value);
        EXPECT_EQ(server_url(), c.expected) << c.value.value_or("(unset)");
    }
}

TEST(DefaultServerUrl, IsTheBuiltInAddressAndItsMcpAddress) {
    EXPECT_EQ(default_server_url(), SORVENDALE_DEFAULT_SERVER);
    EXPECT_EQ(default_mcp_url(), std::string(SORVENDALE_DEFAULT_SERVER) + "/mcp");
    // default_mcp_url is the address with "/mcp" appended, so a slash at the end would produce
    // "//mcp".
    EXPECT_NE(default_server_url().back(), '/');
}

}  // namespace
