/*
 * Reads and writes UTF-8 text as registry strings, which are UTF-16 here and are written with a
 * closing zero unit. A read or write opens the key, does its work and closes the key through a
 * scope guard. Reads describe a failure in a RegStringRead, while writes turn the failing status
 * into an error text that names the key.
 */
#include "service/registry_values.hpp"

#include <algorithm>

#include "util/utf16.hpp"

namespace sorvendale {

using platform::RegKey;
using platform::RegStatus;
using platform::RegType;
using platform::UserRegistry;
namespace win_status = platform::win_status;
namespace reg_type = platform::reg_type;
namespace {

// Closes the key at the end of the scope, so early returns need no close of their own. Make one
// only after a successful open; a copy would close the same key twice.
class KeyCloser {
public:
    KeyCloser(UserRegistry &reg, RegKey key) : reg_(reg), key_(key) {}
    ~KeyCloser() { reg_.close_key(key_); }
    KeyCloser(const KeyCloser &) = delete;
    KeyCloser &operator=(const KeyCloser &) = delete;

private:
    UserRegistry &reg_;
    RegKey key_;
};

bool is_string_type(RegType type) { return type == reg_type::sz || type == reg_type::expand_sz; }

RegStringRead read_failure(RegStatus status) {
    RegStringRead r;
    r.status = status;
    r.missing = status == win_status::file_not_found;
    return r;
}

}  // namespace

std::u16string to_wide_nul(const std::string &text) {
    std::u16string wide = utf8_to_utf16(text);
    wide.push_back(u'\0');
    return wide;
}

// On success the key belongs to the caller, who must close it. On failure there is nothing to
// close.
RegOpenKey reg_open_user_key(UserRegistry &reg, const std::string &subkey, bool for_writing) {
    std::u16string wide = to_wide_nul(subkey);
    RegOpenKey out;
    out.status = for_writing ? reg.create_key(wide.c_str(), out.key) : reg.open_key(wide.c_str(), out.key);
    return out;
}

RegStringRead reg_read_string(UserRegistry &reg, const std::string &subkey, const std::string &name) {
    RegOpenKey open = reg_open_user_key(reg, subkey, false);
    if (!open.ok()) {
        RegStringRead r = read_failure(open.status);
        // A missing key and a missing value both set `missing`; this flag tells them apart.
        r.key_failed = true;
        return r;
    }
    KeyCloser closer(reg, open.key);
    std::u16string wide_name = to_wide_nul(name);

    RegType type = reg_type::none;
    std::uint32_t size = 0;
    // Without a buffer the query gives only the type and the size in bytes, enough to turn away
    // other types before reading data.
    RegStatus s = reg.query_value(open.key, wide_name.c_str(), &type, nullptr, &size);
    if (s != win_status::success) return read_failure(s);
    if (!is_string_type(type)) {
        RegStringRead r;
        r.type = type;
        return r;
    }

    // One unit more than the value needs, so a text stored without its zero unit still ends in one.
    std::size_t units = (static_cast<std::size_t>(size) + 1) / 2 + 1;
    // A size of 6 bytes gives 4 units, an odd 5 also gives 4, and 0 gives 1, so the buffer is
    // never empty.
    std::u16string buffer(units, u'\0');
    std::uint32_t bytes = static_cast<std::uint32_t>(units * 2);
    s = reg.query_value(open.key, wide_name.c_str(), &type, reinterpret_cast<std::uint8_t *>(buffer.data()),
                        &bytes);
    if (s != win_status::success) return read_failure(s);
    // The value can change between the two queries, so the type is checked again.
    if (!is_string_type(type)) {
        RegStringRead r;
        r.type = type;
        return r;
    }
    // Cuts at the first zero unit, which drops the terminator and whatever follows it.
    buffer.resize(std::find(buffer.begin(), buffer.end(), u'\0') - buffer.begin());

    RegStringRead r;
    r.value = RegString{utf16_to_utf8(buffer), type == reg_type::expand_sz};
    return r;
}

// Drops the reason for a failure; use reg_read_string where a missing value must be told from an
// unreadable one.
std::optional<RegString> reg_get_string(UserRegistry &reg, const std::string &subkey,
                                        const std::string &name) {
    return reg_read_string(reg, subkey, name).value;
}

Status reg_set_string(UserRegistry &reg, const std::string &subkey, const std::string &name,
                      const std::string &data, bool expand) {
    RegOpenKey open = reg_open_user_key(reg, subkey, true);
    if (!open.ok()) return fail(reg_key_error(subkey, open.status));
    KeyCloser closer(reg, open.key);
    std::u16string wide_name = to_wide_nul(name);
    std::u16string wide_data = to_wide_nul(data);
    // The size is in bytes and includes the closing zero unit: "ab" is 3 units, so 6 bytes.
    RegStatus s = reg.set_value(open.key, wide_name.c_str(), expand ? reg_type::expand_sz : reg_type::sz,
                                reinterpret_cast<const std::uint8_t *>(wide_data.data()),
                                static_cast<std::uint32_t>(wide_data.size() * 2));
    if (s != win_status::success) return fail(reg_value_error(subkey, name, s));
    return {};
}

std::string reg_key_error(const std::string &subkey, RegStatus status) {
    return "registry " + subkey + ": error " + std::to_string(status);
}

std::string reg_value_error(const std::string &subkey, const std::string &name, RegStatus status) {
    return "registry " + subkey + "\\" + name + ": error " + std::to_string(status);
}

}  // namespace sorvendale
