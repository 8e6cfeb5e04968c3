/*
 * Adds one directory to the user's Path in the registry or takes it out, and leaves the other
 * entries in their order and spelling. The stored text is split at semicolons, entries are
 * compared through a normalised key, and only a list that really changes is written back and
 * announced to running programs.
 */
#include "platform/case_map.hpp"
#include "platform/registry.hpp"
#include "service/autostart.hpp"
#include "service/registry_values.hpp"

namespace sorvendale {

using platform::UserRegistry;
namespace win_status = platform::win_status;
namespace {

constexpr char k_path_value[] = "Path";
constexpr std::uint32_t k_broadcast_timeout_ms = 5000;

// "a;;b;" gives a and b: empty pieces are dropped, so a rewrite of the value also loses stray
// semicolons.
std::vector<std::string> split_pieces(const std::string &text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(';', start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) pieces.push_back(std::move(piece));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

// A Path that exists but cannot be read must not be replaced: that would drop the user's entries.
std::string unreadable_path_text(const RegStringRead &read) {
    std::string where = std::string("registry ") + k_environment_key;
    if (read.key_failed)
        return where + ": cannot be read (error " + std::to_string(read.status) + "); PATH left unchanged";
    where += std::string("\\") + k_path_value;
    if (read.status != win_status::success)
        return where + ": cannot be read (error " + std::to_string(read.status) + "); PATH left unchanged";
    return where + ": not a string value (type " + std::to_string(read.type) + "); PATH left unchanged";
}

}  // namespace

// For comparison only: "C:\Tools\" and "c:\tools" share one key, while the stored entry keeps its
// own spelling.
std::string path_entry_key(const std::string &entry) {
    std::size_t end = entry.find_last_not_of('\\');
    std::string rest = end == std::string::npos ? std::string() : entry.substr(0, end + 1);
    return platform::lower_case(rest);
}

Status edit_user_path(UserRegistry &reg, const std::string &dir, bool add) {
    // An empty entry would stand for the working directory.
    if (dir.empty()) return fail("no directory given; PATH left unchanged");

    RegStringRead read = reg_read_string(reg, k_environment_key, k_path_value);
    if (!read.value && !read.missing) return fail(unreadable_path_text(read));
    RegString current = read.value.value_or(RegString{});

    std::string key = path_entry_key(dir);
    std::vector<std::string> kept;
    bool matched = false;
    for (std::string &piece : split_pieces(current.text)) {
        bool match = path_entry_key(piece) == key;
        matched = matched || match;
        if (add || !match) kept.push_back(std::move(piece));
    }
    // Adding an entry that is there, or removing one that is not, ends here without a write or a
    // broadcast.
    if (add == matched) return {};
    if (add) kept.push_back(dir);

    std::string joined;
    for (const std::string &piece : kept) {
        if (!joined.empty()) joined += ';';
        joined += piece;
    }
    // The expand flag read with the value goes back with it, so an entry such as %USERPROFILE%\bin
    // is still expanded.
    if (Status s = reg_set_string(reg, k_environment_key, k_path_value, joined, current.expand); !s) return s;

    std::u16string area = to_wide_nul("Environment");
    reg.broadcast_setting_change(area.c_str(), k_broadcast_timeout_ms);
    return {};
}

}  // namespace sorvendale
