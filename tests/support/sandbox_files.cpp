// The fixtures of sandbox.hpp that are the same on every system.
#include <fstream>
#include <random>
#include <sstream>

#include "support/sandbox.hpp"

namespace sorvendale::testing {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("sorvendale-test-" + std::to_string(rd()));
        // The call returns false when the name is already taken, so another number is drawn and an
        // existing directory is never adopted. Other errors throw and end the loop.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken permissions away from the directory, which would block the removal.
    // The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path &path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path &path, const std::string &content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

}  // namespace sorvendale::testing
