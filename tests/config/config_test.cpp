#include "config/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.hpp"

using namespace sorvendale;
using sorvendale::testing::TempDir;
using sorvendale::testing::write_file;
namespace fs = std::filesystem;

namespace {

const std::string k_not_paired = "this computer is not paired yet: run `sorvendale pair <code>` first";

Config paired() {
    return Config{.server = "https://s.example",
                  .device_id = "dev1",
                  .account_id = "acc1",
                  .name = "Desk",
                  .private_key_pem = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
                  .driver = "dry-run",
                  .driver_options = {}};
}

struct ReadCase {
    const char *label;
    std::string content;
    std::optional<Config> config;  // expected on success
    std::string error;             // expected text after "{path}: ", or the NotPaired text
    bool not_paired = false;
};

std::vector<ReadCase> read_cases() {
    Config with_options = paired();
    with_options.driver_options = {{"device", "abc"}, {"service", "sms"}};
    Config no_name = paired();
    no_name.name.clear();
    Config minimal;
    minimal.server = "s";
    minimal.device_id = "d";
    minimal.private_key_pem = "k";
    const std::string base =
        R"("server":"https://s.example","device_id":"dev1","account_id":"acc1","name":"Desk",)"
        R"("private_key_pem":"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n","driver":"dry-run")";
    return {
        {"written form", config_to_json(with_options), with_options, "", false},
        {"compact object", "{" + base + "}", paired(), "", false},
        {"unknown members skipped", "{\"x\":[1,{\"y\":[]}]," + base + ",\"z\":{\"a\":null}}", paired(), "",
         false},
        {"empty options", "{" + base + ",\"driver_options\":{}}", paired(), "", false},
        {"repeated option keeps last",
         "{" + base + R"(,"driver_options":{"device":"old","service":"sms","device":"abc"}})", with_options,
         "", false},
        {"missing name",
         R"({"server":"https://s.example","device_id":"dev1","account_id":"acc1",)"
         R"("private_key_pem":"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",)"
         R"("driver":"dry-run"})",
         no_name, "", false},
        {"array form", R"(["s","d","","","k"])", minimal, "", false},
        {"array of seven", R"(["s","d","","","k","",{}])", minimal, "", false},
        {"surrounded by white space",
         " \r\n\t{\"server\":\"s\",\"device_id\":\"d\",\"private_key_pem\":\"k\"}\n\n", minimal, "", false},

        {"empty server", R"({"server":"","device_id":"d","private_key_pem":"k"})", std::nullopt, k_not_paired,
         true},
        {"no device_id", R"({"server":"s","private_key_pem":"k"})", std::nullopt, k_not_paired, true},
        {"empty key", R"({"server":"s","device_id":"d","private_key_pem":""})", std::nullopt, k_not_paired,
         true},
        {"empty object", "{}", std::nullopt, k_not_paired, true},

        {"only white space", " \n", std::nullopt, "EOF while parsing a value at line 2 column 0"},
        {"empty file", "", std::nullopt, "EOF while parsing a value at line 1 column 0"},
        {"value then text", "{\"server\":\"s\"}\nx", std::nullopt, "trailing characters at line 2 column 1"},
        {"two objects", "{}{}", std::nullopt, "trailing characters at line 1 column 3"},
        {"null name", R"({"name":null})", std::nullopt,
         "invalid type: null, expected a string at line 1 column 12"},
        {"number server", R"({"server":1})", std::nullopt,
         "invalid type: integer `1`, expected a string at line 1 column 11"},
        {"server twice", "{\n  \"server\": \"a\",\n  \"server\": \"a\"\n}", std::nullopt,
         "duplicate field `server` at line 3 column 10"},
        {"option not a string", R"({"driver_options":{"device":1}})", std::nullopt,
         "invalid type: integer `1`, expected a string at line 1 column 29"},
        {"options not an object", R"({"driver_options":["a"]})", std::nullopt,
         "invalid type: sequence, expected a map at line 1 column 19"},
        {"array of eight", R"(["s","d","","","k","",{},""])", std::nullopt,
         "invalid length 8, expected struct Config with 7 elements at line 1 column 28"},
        {"top-level string", R"("s")", std::nullopt,
         "invalid type: string, expected struct Config at line 1 column 3"},
        {"top-level null", "null", std::nullopt,
         "invalid type: null, expected struct Config at line 1 column 4"},
        {"malformed", "{\"server\" \"s\"}", std::nullopt, "expected `:` at line 1 column 11"},
    };
}

TEST(ReadConfig, TableOfFiles) {
    TempDir dir;
    const std::string path = (dir / "config.json").string();
    for (const auto &c : read_cases()) {
        SCOPED_TRACE(c.label);
        write_file(path, c.content);
        const ConfigResult r = read_config(path);
        if (c.config) {
            ASSERT_TRUE(r.ok()) << config_error_text(r.error());
            EXPECT_EQ(*r, *c.config);
        } else if (c.not_paired) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, ConfigError::Kind::NotPaired);
            EXPECT_EQ(config_error_text(r.error()), k_not_paired);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, ConfigError::Kind::Message);
            EXPECT_EQ(config_error_text(r.error()), path + ": " + c.error);
        }
    }
}

TEST(ReadConfig, MissingFileIsNotPairedOtherFailuresNameThePath) {
    TempDir dir;
    const auto missing = read_config((dir / "nowhere" / "config.json").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, ConfigError::Kind::NotPaired);

    const std::string as_dir = dir.path().string();
    const auto directory = read_config(as_dir);
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().kind, ConfigError::Kind::Message);
    EXPECT_EQ(directory.error().message, as_dir + ": Is a directory (os error 21)");

    // A file standing where a directory must be: not "missing", so not NotPaired.
    write_file(dir / "file", "x");
    const std::string under_file = (dir / "file" / "config.json").string();
    const auto not_dir = read_config(under_file);
    ASSERT_FALSE(not_dir.ok());
    EXPECT_EQ(not_dir.error().message, under_file + ": Not a directory (os error 20)");
}

struct WriteCase {
    const char *label;
    Config config;
    std::string bytes;
};

TEST(ConfigToJson, ExactBytes) {
    Config two_options = paired();
    two_options.driver_options = {{"service", "sms"}, {"device", "abc"}};
    Config escapes{.server = "a\"b\\c/d",
                   .device_id = std::string("\x01\x1f\x7f", 3),
                   .account_id = "\b\f\n\r\t",
                   .name = "Jos\xC3\xA9 \xF0\x9F\x98\x80",
                   .private_key_pem = std::string("\0", 1),
                   .driver = "",
                   .driver_options = {{"k\"", "\n"}}};
    const WriteCase cases[] = {
        {"two options in key order", two_options,
         "{\n"
         "  \"server\": \"https://s.example\",\n"
         "  \"device_id\": \"dev1\",\n"
         "  \"account_id\": \"acc1\",\n"
         "  \"name\": \"Desk\",\n"
         "  \"private_key_pem\": \"-----BEGIN PRIVATE KEY-----\\nAAAA\\n-----END PRIVATE KEY-----\\n\",\n"
         "  \"driver\": \"dry-run\",\n"
         "  \"driver_options\": {\n"
         "    \"device\": \"abc\",\n"
         "    \"service\": \"sms\"\n"
         "  }\n"
         "}"},
        {"empty options left out", Config{},
         "{\n  \"server\": \"\",\n  \"device_id\": \"\",\n  \"account_id\": \"\",\n  \"name\": \"\",\n"
         "  \"private_key_pem\": \"\",\n  \"driver\": \"\"\n}"},
        {"escapes", escapes,
         "{\n  \"server\": \"a\\\"b\\\\c/d\",\n  \"device_id\": \"\\u0001\\u001f\x7f\",\n"
         "  \"account_id\": \"\\b\\f\\n\\r\\t\",\n  \"name\": \"Jos\xC3\xA9 \xF0\x9F\x98\x80\",\n"
         "  \"private_key_pem\": \"\\u0000\",\n  \"driver\": \"\",\n"
         "  \"driver_options\": {\n    \"k\\\"\": \"\\n\"\n  }\n}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(config_to_json(c.config), c.bytes);
        const auto back = config_from_json(c.bytes);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, c.config);
    }
}

TEST(ConfigToJson, InvalidUtf8IsWrittenAsReplacementCharacter) {
    Config c;
    c.name =
        "a\xFF"
        "b";
    const std::string json = config_to_json(c);
    EXPECT_NE(json.find("\"name\": \"a\xEF\xBF\xBD"
                        "b\""),
              std::string::npos);
    EXPECT_TRUE(config_from_json(json).ok());
}

}  // namespace
