#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/config.hpp"
#include "support/sandbox.hpp"

using namespace sorvendale;
using sorvendale::testing::TempDir;
using sorvendale::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Nothing that is not a regular file is read (a FIFO would block, /dev/zero never ends), and
// nothing larger than 1 MiB.
TEST(ReadConfig, OnlyRegularFilesUpToOneMebibyte) {
    TempDir dir;
    const auto fifo = dir / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto zero_link = dir / "zero.json";
    fs::create_symlink("/dev/zero", zero_link);
    const std::string paired = "{\"server\":\"http://s\",\"device_id\":\"d\",\"private_key_pem\":\"k\"}";
    const auto at_limit = dir / "limit.json";
    write_file(at_limit, paired + std::string(1048576 - paired.size(), ' '));
    const auto over_limit = dir / "over.json";
    write_file(over_limit, paired + std::string(1048577 - paired.size(), ' '));
    const struct {
        std::string path;
        std::string message;  // empty: read as a configuration
    } cases[] = {
        {fifo.string(), fifo.string() + ": not a regular file"},
        {"/dev/zero", "/dev/zero: not a regular file"},
        {zero_link.string(), zero_link.string() + ": not a regular file"},
        {"/dev/null", "/dev/null: not a regular file"},
        {at_limit.string(), ""},
        {over_limit.string(), over_limit.string() + ": larger than 1 MiB"},
    };
    for (const auto &c : cases) {
        const auto r = read_config(c.path);
        if (c.message.empty()) {
            ASSERT_TRUE(r.ok()) << c.path << ": " << config_error_text(r.error());
            EXPECT_EQ(r->device_id, "d");
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().kind, ConfigError::Kind::Message) << c.path;
        EXPECT_EQ(config_error_text(r.error()), c.message);
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(fifo))) << "left where it is";
}

}  // namespace
