/*
 * Checks how a log line is stamped and where it goes. The quiet switch and the log file are
 * settings of the whole process, so the test that changes them also puts them back.
 */
#include "util/log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "support/sandbox.hpp"

using namespace sorvendale;

namespace {

// Milliseconds are cut off, not rounded: 999 is still second 0, and 1735689599999 stays in 2024.
TEST(LogTimestamp, CivilDatesInUtc) {
    const struct {
        std::uint64_t millis;
        const char *stamp;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {999, "1970-01-01T00:00:00Z"},
        {951782400000, "2000-02-29T00:00:00Z"},
        {1735689599999, "2024-12-31T23:59:59Z"},
        {1772694249000, "2026-03-05T07:04:09Z"},
    };
    for (const auto &c : cases) EXPECT_EQ(log_timestamp(c.millis), c.stamp) << c.millis;
}

TEST(LogLine, GoesToStandardErrorUnlessQuietAndThenToTheFile) {
    sorvendale::testing::TempDir dir;
    const auto path = dir / "bridge.log";
    set_log_file(std::fopen(path.string().c_str(), "ab"));
    // The message part uses [\s\S] because a dot does not match a line feed.
    const std::regex stamped("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ([\\s\\S]*)$");

    ::testing::internal::CaptureStderr();
    log_line("first\n");
    set_log_quiet(true);
    log_line("warning: second");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Reset before the assertions, since a failing ASSERT returns at once.
    set_log_quiet(false);
    set_log_file(nullptr);

    std::smatch m;
    ASSERT_TRUE(std::regex_match(err, m, stamped)) << err;
    EXPECT_EQ(m[1].str(), "first\n\n")
        << "the message is kept as it is, so the line ends with two line feeds";
    const std::string file = sorvendale::testing::read_file(path);
    // The first message ends with two line feeds, which marks where the second entry starts.
    const auto split = file.find("\n\n");
    ASSERT_NE(split, std::string::npos) << file;
    EXPECT_EQ(file.substr(0, split + 2), err);
    const std::string second = file.substr(split + 2);
    ASSERT_TRUE(std::regex_match(second, m, stamped)) << second;
    EXPECT_EQ(m[1].str(), "warning: second\n");
}

}  // namespace
