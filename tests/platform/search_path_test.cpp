#include "platform/search_path.hpp"

#include <gtest/gtest.h>

using namespace sorvendale;

namespace {

using Entries = std::vector<std::string>;

TEST(SearchPath, PosixRules) {
    const std::pair<std::string, Entries> cases[] = {
        {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
        {"", {""}},
        {":/bin:", {"", "/bin", ""}},
        {"/a;b:\"/c\"", {"/a;b", "\"/c\""}},
    };
    for (const auto &[value, entries] : cases) EXPECT_EQ(split_search_path_posix(value), entries) << value;
}

TEST(SearchPath, WindowsRules) {
    const std::pair<std::string, Entries> cases[] = {
        {"C:\\Windows;C:\\bin", {"C:\\Windows", "C:\\bin"}},
        {"", {""}},
        {";C:\\bin;", {"", "C:\\bin", ""}},
        {"\"C:\\Program Files\\KDE\";C:\\x", {"C:\\Program Files\\KDE", "C:\\x"}},
        {"c:\\foo;c:\\som\"e;di\"r;c:\\bar", {"c:\\foo", "c:\\some;dir", "c:\\bar"}},
        {"C:\\a:b", {"C:\\a:b"}},
    };
    for (const auto &[value, entries] : cases) EXPECT_EQ(split_search_path_windows(value), entries) << value;
}

}  // namespace
