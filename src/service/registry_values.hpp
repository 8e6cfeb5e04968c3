#pragma once
// String values of the current user's registry, read and written through a UserRegistry.

#include <optional>
#include <string>
#include <vector>

#include "platform/registry.hpp"
#include "util/result.hpp"

namespace sorvendale {

inline constexpr char k_environment_key[] = "Environment";

// A string value: its text and whether its type is REG_EXPAND_SZ.
struct RegString {
    std::string text;
    bool expand = false;
};

// What reading a string value found. Without a value, `missing` tells a key or value that does
// not exist apart from one that cannot be read: then `status` is the failing status, or 0 with
// `type` the value's type when that is not a string type.
struct RegStringRead {
    std::optional<RegString> value;
    bool missing = false;
    bool key_failed = false;  // the failure was opening the key
    platform::RegStatus status = platform::win_status::success;
    platform::RegType type = platform::reg_type::none;
};

// UTF-16 code units followed by one zero unit (invalid UTF-8 becomes U+FFFD).
std::u16string to_wide_nul(const std::string &text);

// Opens `subkey` of HKEY_CURRENT_USER: for writing (created when missing) or for reading.
struct RegOpenKey {
    platform::RegKey key = 0;
    platform::RegStatus status = platform::win_status::success;
    bool ok() const { return status == platform::win_status::success; }
};
RegOpenKey reg_open_user_key(platform::UserRegistry &reg, const std::string &subkey, bool for_writing);

RegStringRead reg_read_string(platform::UserRegistry &reg, const std::string &subkey,
                              const std::string &name);

// The string value, or nothing when it is missing or cannot be read as a string.
std::optional<RegString> reg_get_string(platform::UserRegistry &reg, const std::string &subkey,
                                        const std::string &name);

Status reg_set_string(platform::UserRegistry &reg, const std::string &subkey, const std::string &name,
                      const std::string &data, bool expand);

// "registry {subkey}: error {status}" and "registry {subkey}\{name}: error {status}".
std::string reg_key_error(const std::string &subkey, platform::RegStatus status);
std::string reg_value_error(const std::string &subkey, const std::string &name, platform::RegStatus status);

}  // namespace sorvendale
