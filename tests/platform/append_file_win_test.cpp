/*
 * Holds a file open through open_append_shared and reads, renames and removes it by path before
 * closing it.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "platform/append_file.hpp"
#include "support/sandbox.hpp"

using namespace sorvendale;

namespace {

// Other programs may read, rename and delete the log while the app writes it.
TEST(AppendFileWin, OthersMayReadRenameAndDeleteItMeanwhile) {
    sorvendale::testing::TempDir dir;
    const auto path = dir / "bridge.log";
    std::FILE *file = platform::open_append_shared(path.string());
    ASSERT_NE(file, nullptr);
    std::fputs("line\n", file);
    // Without the flush the line could still sit in the stream's buffer, and the read below would
    // find an empty file.
    std::fflush(file);
    EXPECT_EQ(sorvendale::testing::read_file(path), "line\n");
    std::error_code ec;
    // Windows refuses to rename or delete an open file unless its handle was opened with delete
    // sharing, so this fails if the file was opened the ordinary way.
    std::filesystem::rename(path, dir / "bridge.log.old", ec);
    EXPECT_FALSE(ec) << ec.message();
    std::filesystem::remove(dir / "bridge.log.old", ec);
    EXPECT_FALSE(ec) << ec.message();
    std::fclose(file);
}

}  // namespace
