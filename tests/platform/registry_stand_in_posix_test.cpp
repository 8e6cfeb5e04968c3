#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "config/files.hpp"
#include "platform/launch_agent.hpp"
#include "platform/registry_stand_in.hpp"
#include "service/autostart.hpp"
#include "service/registry_values.hpp"
#include "support/registry_fixtures.hpp"

namespace sorvendale {
namespace {

using namespace platform;

using testing::put_raw_value;
using testing::StandInSandbox;
using testing::utf16_bytes;

TEST(StandInStore, KeepsTypeAndTextReadably) {
    StandInSandbox box;
    ASSERT_TRUE(reg_set_string(box.reg, "Environment", "Path", "%USERPROFILE%\\bin;C:\\ü", true));
    // These are the four bytes 61 00 62 00, a string type without a terminating null. The store
    // keeps them as hex, so that reading gives back exactly what was written.
    ASSERT_EQ(put_raw_value(box.reg, "Environment", "Raw", reg_type::sz, utf16_bytes(u"ab", false)),
              win_status::success);
    // The length is passed because the value contains null bytes, which would otherwise end the
    // string after the first byte. Little-endian 2a 00 00 00 is 42.
    ASSERT_EQ(put_raw_value(box.reg, "Environment", "Count", reg_type::dword, std::string("\x2a\0\0\0", 4)),
              win_status::success);

    // Compared as parsed JSON, so key order and spacing in the file do not matter.
    nlohmann::json stored = nlohmann::json::parse(testing::read_file(box.store_file()));
    EXPECT_EQ(stored, nlohmann::json::parse(R"({"Environment": {
        "Path": {"type": 2, "text": "%USERPROFILE%\\bin;C:\\ü"},
        "Raw": {"type": 1, "hex": "61006200"},
        "Count": {"type": 4, "hex": "2a000000"}}})"));
    // Readable and writable by the owner only, whatever the umask of the test run.
    EXPECT_EQ(std::filesystem::status(box.store_file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Another registry over the same places reads the same values.
    auto again = stand_in_registry(box.places());
    std::optional<RegString> path = reg_get_string(*again, "Environment", "Path");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->text, "%USERPROFILE%\\bin;C:\\ü");
    EXPECT_TRUE(path->expand);
    // Read as a string, the value without its terminator still gives the whole text.
    EXPECT_EQ(reg_get_string(*again, "Environment", "Raw")->text, "ab");
}

TEST(StandInStore, DamagedStoreIsNeverOverwritten) {
    // In turn: no JSON at all, an array instead of an object, a value with neither text nor hex, a
    // negative type, and hex with an odd number of digits.
    for (const char *damaged : {"not json", "[]", "{\"Environment\": {\"Path\": {\"type\": 1}}}",
                                "{\"Environment\": {\"Path\": {\"type\": -1, \"text\": \"x\"}}}",
                                "{\"Environment\": {\"Path\": {\"type\": 1, \"hex\": \"0\"}}}"}) {
        StandInSandbox box;
        std::filesystem::create_directories(std::filesystem::path(box.store_file()).parent_path());
        testing::write_file(box.store_file(), damaged);
        Status s = reg_set_string(box.reg, "Environment", "Path", "x", false);
        ASSERT_FALSE(s) << damaged;
        // 1015 is the Windows code for a corrupt registry, the same condition that
        // win_status::registry_corrupt names.
        EXPECT_EQ(s.error(), "registry Environment: error 1015");
        // Writing would mean replacing a file whose other values could not be read, so the old
        // bytes must still be there.
        EXPECT_EQ(testing::read_file(box.store_file()), damaged);
    }
}

TEST(StandInStore, KeysOpenedForReadingCannotBeWritten) {
    StandInSandbox box;
    ASSERT_TRUE(reg_set_string(box.reg, "Environment", "Path", "x", false));
    // The last argument asks for write access; here it is false although the key exists and could
    // be written.
    RegOpenKey open = reg_open_user_key(box.reg, "Environment", false);
    ASSERT_TRUE(open.ok());
    std::u16string name = to_wide_nul("Path");
    std::u16string data = to_wide_nul("y");
    // The size is given in bytes, hence twice the number of UTF-16 units. The arguments are valid,
    // so the refusal can only come from how the key was opened.
    EXPECT_EQ(box.reg.set_value(open.key, name.c_str(), reg_type::sz,
                                reinterpret_cast<const std::uint8_t *>(data.data()),
                                static_cast<std::uint32_t>(data.size() * 2)),
              win_status::access_denied);
    EXPECT_EQ(box.reg.delete_value(open.key, name.c_str()), win_status::access_denied);
    EXPECT_EQ(box.reg.close_key(open.key), win_status::success);
    // A handle is good for one close; the second must be recognised as stale.
    EXPECT_EQ(box.reg.close_key(open.key), win_status::invalid_handle);
}

TEST(StandInStore, DeletingAMissingValueWritesNothing) {
    StandInSandbox box;
    // Opening for writing succeeds although there is no store file yet, and must not create one by
    // itself.
    RegOpenKey open = reg_open_user_key(box.reg, "Environment", true);
    ASSERT_TRUE(open.ok());
    std::u16string name = to_wide_nul("Path");
    EXPECT_EQ(box.reg.delete_value(open.key, name.c_str()), win_status::file_not_found);
    box.reg.close_key(open.key);
    EXPECT_FALSE(std::filesystem::exists(box.store_file()));
}

TEST(StandInStore, UnknownPlacesAnswerPathNotFound) {
    // Both kinds of key are tried, because run entries and ordinary values are kept in different
    // places, and both places are empty here.
    for (bool run : {false, true}) {
        StandInPlaces places{"", "", write_atomic};
        auto reg = stand_in_registry(places);
        const char *key = run ? k_run_key : "Environment";
        Status s = reg_set_string(*reg, key, "V", "x", false);
        ASSERT_FALSE(s);
        // 3 is the Windows code for a path that was not found.
        EXPECT_EQ(s.error(), std::string("registry ") + key + ": error 3");
    }
}

TEST(StandInStore, AutostartFileNames) {
    EXPECT_EQ(autostart_file_name("Sorvendale Bridge"), "sorvendale-bridge.desktop");
    // Letters become lower case, each run of other characters becomes one hyphen, and none is left
    // at either end.
    EXPECT_EQ(autostart_file_name("  My--App 2 "), "my-app-2.desktop");
    // Dots and slashes do not survive, so a value name cannot lead out of the autostart directory.
    EXPECT_EQ(autostart_file_name("../x"), "x.desktop");
    // A name with no usable character gives an empty result, meaning there is no file name for it.
    EXPECT_EQ(autostart_file_name("é"), "");
}

// An entry holds a program and its arguments, not a registry value, so only a plain string in the
// form "path" arguments can be turned into one and read back the same. Expandable strings, a stray
// quote, an unquoted path and control characters would come back changed.
TEST(StandInRun, RefusesWhatAnEntryCannotCarryExactly) {
    struct {
        const char *label;
        RegType type;
        std::string line;
    } cases[] = {
        {"expand_type", reg_type::expand_sz, "\"/x\" --background"},
        {"quote_in_path", reg_type::sz, "\"/a\"b/x\" --background"},
        {"not_its_form", reg_type::sz, "/x --background"},
        {"control_character", reg_type::sz, "\"/x\x01\" --background"},
    };
    for (const auto &c : cases) {
        StandInSandbox box;
        // The lines are plain ASCII, so widening them byte by byte gives correct UTF-16.
        EXPECT_EQ(put_raw_value(box.reg, k_run_key, "Sorvendale Bridge", c.type,
                                utf16_bytes(std::u16string(c.line.begin(), c.line.end()))),
                  win_status::invalid_parameter)
            << c.label;
        // The check comes before any writing: a refused value does not even create the directory.
        EXPECT_FALSE(std::filesystem::exists(box.autostart_dir())) << c.label;
    }
}

TEST(StandInRun, AnEntryWithoutExecIsDamaged) {
    StandInSandbox box;
    std::filesystem::create_directories(box.autostart_dir());
    // The file name is the one autostart_file_name gives for "Sorvendale Bridge", so the read
    // below finds this entry.
    testing::write_file(box.autostart_dir() + "/sorvendale-bridge.desktop", "[Desktop Entry]\nName=x\n");
    RegStringRead read = reg_read_string(box.reg, k_run_key, "Sorvendale Bridge");
    EXPECT_FALSE(read.value);
    // A present but unusable entry is told apart from a missing one, which would read as simply
    // switched off.
    EXPECT_EQ(read.status, win_status::registry_corrupt);
}

// On macOS start at sign-in is a launchd agent of the user's own, beside the one that
// `service install` writes; the same command, read back as the same value.
TEST(StandInRun, OnMacOsALaunchAgentInTheUsersLaunchAgents) {
    testing::TempDir home;
    // HOME and the two configuration variables all point into the temporary directory, so neither
    // the user's real entries nor the real store are touched.
    testing::ScopedEnv home_env("HOME", home.path().string());
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", (home / "xdg").string());
    testing::ScopedEnv config("SORVENDALE_CONFIG", (home / "cfg" / "config.json").string());
    const StandInPlaces linux_places = stand_in_places_for("linux");
    EXPECT_EQ(linux_places.autostart_dir, (home / "xdg" / "autostart").string());
    EXPECT_EQ(linux_places.run_entries, RunEntries::xdg_autostart);
    // The system is chosen by name, so the macOS layout can be tested on any POSIX host.
    const StandInPlaces places = stand_in_places_for("macos");
    const auto agents = home / "Library" / "LaunchAgents";
    EXPECT_EQ(places.autostart_dir, agents.string());
    EXPECT_EQ(places.run_entries, RunEntries::launch_agents);
    // The store lies beside the configuration file, so it follows SORVENDALE_CONFIG.
    EXPECT_EQ(places.store_file, (home / "cfg" / "registry.json").string());

    std::filesystem::create_directories(agents);
    // The service's own agent lies in the same directory; switching autostart on and off must
    // leave it alone.
    const auto service_agent = agents / "com.sorvendale.bridge.plist";
    testing::write_file(service_agent, "the agent of `service install`");
    auto reg = stand_in_registry(places);
    // The '&' in the path has to appear as &amp; in the XML and come back as a plain '&' when the
    // value is read.
    const AutostartCommand command{"/Applications/Sorvendale & Co/SorvendaleBridge", {"--background"}};
    ASSERT_TRUE(set_autostart_on(*reg, command));
    const auto agent = agents / "com.sorvendale.autostart.sorvendale-bridge.plist";
    EXPECT_EQ(testing::read_file(agent),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "  <key>Label</key>\n"
              "  <string>com.sorvendale.autostart.sorvendale-bridge</string>\n"
              "  <key>ProgramArguments</key>\n"
              "  <array>\n"
              "    <string>/Applications/Sorvendale &amp; Co/SorvendaleBridge</string>\n"
              "    <string>--background</string>\n"
              "  </array>\n"
              "  <key>RunAtLoad</key>\n"
              "  <true/>\n"
              "</dict>\n"
              "</plist>\n");
    EXPECT_EQ(std::filesystem::status(agent).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Switching on writes only the agent; the Linux autostart directory and Application Support
    // must not appear as a side effect.
    EXPECT_FALSE(std::filesystem::exists(home / "xdg" / "autostart"));
    EXPECT_FALSE(std::filesystem::exists(home / "Library" / "Application Support"));
    std::optional<RegString> value = reg_get_string(*reg, k_run_key, "Sorvendale Bridge");
    ASSERT_TRUE(value);
    // The value is rebuilt from the agent's argument list and must equal the command line that
    // Windows would hold.
    EXPECT_EQ(value->text, autostart_command_line(command));
    EXPECT_TRUE(autostart_enabled(*reg));

    ASSERT_TRUE(set_autostart_off(*reg));
    EXPECT_FALSE(std::filesystem::exists(agent));
    EXPECT_FALSE(autostart_enabled(*reg));
    EXPECT_EQ(testing::read_file(service_agent), "the agent of `service install`");
}

TEST(LaunchAgent, ArgumentsReadBackAndWhatXmlCannotCarryIsRefused) {
    // Covers markup characters, both kinds of quote, an empty argument, UTF-8, and tab and line
    // feed, the control characters that XML can carry unchanged.
    const std::vector<std::vector<std::string>> kept = {
        {"/x"},
        {"/a b/<c>&\"d\"'e'", "--background", ""},
        {"/\xC3\xA9t\xC3\xA9/x", "tab\there", "line\nfeed"},
    };
    for (const auto &argv : kept) {
        const auto text = launch_agent_text("com.sorvendale.autostart.x", argv);
        ASSERT_TRUE(text) << argv[0];
        // Reading must undo the escaping exactly, with the number of arguments kept, the empty one
        // included.
        EXPECT_EQ(launch_agent_arguments(*text), argv) << *text;
    }
    // Refused in turn: no program, a control character XML 1.0 forbids, a carriage return, which
    // XML parsers turn into a line feed, and a byte that is not valid UTF-8.
    for (const std::vector<std::string> &argv :
         std::vector<std::vector<std::string>>{{}, {"/x\x01"}, {"/x", "cr\r"}, {"/x\xFF"}}) {
        EXPECT_FALSE(launch_agent_text("l", argv)) << (argv.empty() ? "no program" : argv.back());
    }
    // In turn: empty text, no ProgramArguments key, an empty array, an unclosed string, an entity
    // XML does not define, and a string where the array belongs. Each must give no result rather
    // than a partial list.
    const char *damaged[] = {
        "",
        "<dict><key>Label</key><string>x</string></dict>",
        "<key>ProgramArguments</key><array></array>",
        "<key>ProgramArguments</key><array><string>/x</array>",
        "<key>ProgramArguments</key><array><string>/x&nbsp;</string></array>",
        "<key>ProgramArguments</key><string>/x</string>",
    };
    for (const char *text : damaged) EXPECT_FALSE(launch_agent_arguments(text)) << text;
    // Line breaks between elements are skipped, and the short form <string/> counts as an empty
    // argument.
    EXPECT_EQ(launch_agent_arguments(
                  "<key>ProgramArguments</key>\n<array>\n<string>/x</string><string/>\n</array>"),
              (std::vector<std::string>{"/x", ""}));
}

}  // namespace
}  // namespace sorvendale
