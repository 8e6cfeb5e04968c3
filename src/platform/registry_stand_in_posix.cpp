/*
 * Emulates the user registry with files. A handle remembers only a subkey and whether it may
 * write; each query, set or delete picks by that subkey between one file per Run value and the
 * shared JSON store, and goes to the file afresh, so no value is cached between calls. Values
 * travel as a type plus raw UTF-16 bytes and are translated to JSON or to a command line only at
 * the file's edge. The public methods that touch handles or files take the one mutex, and the
 * private helpers rely on it being held.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/desktop_entry.hpp"
#include "platform/launch_agent.hpp"
#include "platform/registry_stand_in.hpp"
#include "platform/run_command_line.hpp"
#include "util/text.hpp"
#include "util/utf16.hpp"

namespace sorvendale::platform {
namespace {

using nlohmann::json;

struct StoredValue {
    RegType type = reg_type::none;
    std::string bytes;
};
using StoredKey = std::map<std::string, StoredValue>;
using Store = std::map<std::string, StoredKey>;

// One lock for the handles and the files: a change is a read, an edit and a write.
std::mutex &stand_in_mutex() {
    static std::mutex m;
    return m;
}

// A missing file and a missing parent directory both read as an absent value; the caller chooses
// what the remaining errors become, read_fault for reading and write_fault for deleting.
RegStatus errno_status(int err, RegStatus otherwise) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return win_status::file_not_found;
        case EACCES:
        case EPERM:
            return win_status::access_denied;
        default:
            return otherwise;
    }
}

struct FileRead {
    RegStatus status = win_status::success;
    std::string content;
};

FileRead read_whole_file(const std::string &path) {
    FileRead out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.status = errno_status(errno, win_status::read_fault);
        return out;
    }
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A read that fails midway leaves the part already read in content, so callers check
        // status first.
        if (n < 0) out.status = errno_status(errno, win_status::read_fault);
        if (n <= 0) break;
        out.content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Appends the zero unit that registry strings carry, in the machine's own byte order: "Hi" becomes
// 3 units, 6 bytes.
std::string text_bytes(const std::string &text) {
    std::u16string units = utf8_to_utf16(text);
    units.push_back(u'\0');
    return std::string(reinterpret_cast<const char *>(units.data()), units.size() * 2);
}

// An odd last byte would be dropped, 5 bytes making 2 units; both callers refuse odd sizes first.
// Copying with memcpy avoids reading the chars in place as 16-bit units.
std::u16string bytes_units(const std::string &bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * 2);
    return units;
}

// The text of a string value stored as its writer meant it: whole UTF-16 with exactly one
// zero unit, at the end. Anything else is kept as bytes.
std::optional<std::string> clean_text(const StoredValue &v) {
    if (v.type != reg_type::sz && v.type != reg_type::expand_sz) return std::nullopt;
    if (v.bytes.size() < 2 || v.bytes.size() % 2 != 0) return std::nullopt;
    std::u16string units = bytes_units(v.bytes);
    if (units.back() != u'\0') return std::nullopt;
    units.pop_back();
    if (units.find(u'\0') != std::u16string::npos) return std::nullopt;
    std::string text = utf16_to_utf8(units);
    // Units that do not survive the trip to UTF-8 and back would come out of the store changed, so
    // such a value falls back to hex.
    if (utf8_to_utf16(text) != units) return std::nullopt;
    return text;
}

// Takes lower-case digits only, two to a byte: "4a" gives 4 * 16 + 10 = 74. An empty text is valid
// and gives no bytes, which lets an empty value be stored.
std::optional<std::string> from_hex(const std::string &hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::optional<StoredValue> value_from_json(const json &j) {
    if (!j.is_object() || !j.contains("type") || !j["type"].is_number_unsigned()) return std::nullopt;
    std::uint64_t type = j["type"].get<std::uint64_t>();
    if (type > 0xFFFFFFFFu) return std::nullopt;
    StoredValue v;
    v.type = static_cast<RegType>(type);
    if (j.size() != 2) return std::nullopt;
    if (j.contains("text") && j["text"].is_string()) {
        v.bytes = text_bytes(j["text"].get<std::string>());
    } else if (j.contains("hex") && j["hex"].is_string()) {
        std::optional<std::string> bytes = from_hex(j["hex"].get<std::string>());
        if (!bytes) return std::nullopt;
        v.bytes = std::move(*bytes);
    } else {
        return std::nullopt;
    }
    return v;
}

// The text form is used only where text_bytes rebuilds the very same bytes from it; everything
// else, such as a dword or a string without its terminator, becomes hex.
json value_to_json(const StoredValue &v) {
    json j = json::object();
    j["type"] = v.type;
    if (std::optional<std::string> text = clean_text(v)) {
        j["text"] = *text;
    } else {
        j["hex"] = hex_lower(v.bytes);
    }
    return j;
}

struct StoreLoad {
    RegStatus status = win_status::success;
    Store store;
};

// A missing file is an empty store; a file that is not a store is never overwritten.
StoreLoad load_store(const std::string &file) {
    StoreLoad out;
    FileRead read = read_whole_file(file);
    if (read.status == win_status::file_not_found) return out;
    // write_store_value saves what it gets from here, so a failed read taken for an empty store
    // would wipe every other value.
    if (read.status != win_status::success) {
        out.status = read.status;
        return out;
    }
    // The false turns off exceptions: a syntax error, an empty file included, gives a discarded
    // value, tested on the next line.
    json j = json::parse(read.content, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        out.status = win_status::registry_corrupt;
        return out;
    }
    for (const auto &[key, values] : j.items()) {
        if (!values.is_object()) {
            out.status = win_status::registry_corrupt;
            return out;
        }
        StoredKey &stored = out.store[key];
        for (const auto &[name, value] : values.items()) {
            std::optional<StoredValue> v = value_from_json(value);
            if (!v) {
                out.status = win_status::registry_corrupt;
                return out;
            }
            stored[name] = std::move(*v);
        }
    }
    return out;
}

std::string store_text(const Store &store) {
    json j = json::object();
    for (const auto &[key, values] : store) {
        json &k = j[key] = json::object();
        for (const auto &[name, v] : values) k[name] = value_to_json(v);
    }
    return j.dump(2) + "\n";
}

// Keys are numbers into handles_ and belong to one object: another instance does not know them, or
// has them stand for a different subkey. Each method looks its handle up before any file is
// touched.
class StandInRegistry final : public UserRegistry {
public:
    explicit StandInRegistry(StandInPlaces places) : places_(std::move(places)) {}

    // Writes no file; it differs from open_key only in permitting writes and in accepting a store
    // key that does not exist yet.
    RegStatus create_key(const char16_t *subkey, RegKey &key) override { return open(subkey, key, true); }

    RegStatus open_key(const char16_t *subkey, RegKey &key) override { return open(subkey, key, false); }

    RegStatus query_value(RegKey key, const char16_t *name, RegType *type, std::uint8_t *data,
                          std::uint32_t *size) override {
        std::lock_guard lock(stand_in_mutex());
        auto h = handles_.find(key);
        if (h == handles_.end()) return win_status::invalid_handle;
        StoredValue v;
        RegStatus s = is_run(h->second.subkey) ? read_run_value(narrow(name), v)
                                               : read_store_value(h->second.subkey, narrow(name), v);
        if (s != win_status::success) return s;
        // Type and size are filled in before the buffer is judged, so a caller may ask with null
        // data for the size, allocate and ask again. For the string "Hi" the first call gives 6; a
        // buffer of 4 then gets more_data, again with 6, and no bytes are copied.
        if (type) *type = v.type;
        if (!size) return data ? win_status::invalid_parameter : win_status::success;
        std::uint32_t capacity = *size;
        *size = static_cast<std::uint32_t>(v.bytes.size());
        if (!data) return win_status::success;
        if (capacity < v.bytes.size()) return win_status::more_data;
        std::memcpy(data, v.bytes.data(), v.bytes.size());
        return win_status::success;
    }

    RegStatus set_value(RegKey key, const char16_t *name, RegType type, const std::uint8_t *data,
                        std::uint32_t size) override {
        std::lock_guard lock(stand_in_mutex());
        auto h = handles_.find(key);
        if (h == handles_.end()) return win_status::invalid_handle;
        // Handles from open_key are read-only, matching the KEY_QUERY_VALUE access of the
        // interface.
        if (!h->second.writable) return win_status::access_denied;
        StoredValue v{type, std::string(reinterpret_cast<const char *>(data), size)};
        return is_run(h->second.subkey) ? write_run_value(narrow(name), v)
                                        : write_store_value(h->second.subkey, narrow(name), &v);
    }

    RegStatus delete_value(RegKey key, const char16_t *name) override {
        std::lock_guard lock(stand_in_mutex());
        auto h = handles_.find(key);
        if (h == handles_.end()) return win_status::invalid_handle;
        if (!h->second.writable) return win_status::access_denied;
        if (!is_run(h->second.subkey)) return write_store_value(h->second.subkey, narrow(name), nullptr);
        std::string file = run_file(narrow(name));
        if (file.empty()) return win_status::file_not_found;
        if (::unlink(file.c_str()) != 0) return errno_status(errno, win_status::write_fault);
        return win_status::success;
    }

    RegStatus close_key(RegKey key) override {
        std::lock_guard lock(stand_in_mutex());
        // erase returns the number of entries removed, so closing the same handle twice gives
        // invalid_handle.
        return handles_.erase(key) ? win_status::success : win_status::invalid_handle;
    }

    // No other program here listens for environment changes.
    void broadcast_setting_change(const char16_t *, std::uint32_t) override {}

private:
    struct Handle {
        std::string subkey;
        bool writable = false;
    };

    static std::string narrow(const char16_t *text) {
        return utf16_to_utf8(text ? std::u16string_view(text) : u"");
    }
    static bool is_run(const std::string &subkey) { return subkey == k_run_key; }

    // An empty place means the directory or file is unknown. Refusing the key at open spares the
    // later methods this check, since places_ does not change after construction.
    RegStatus check_place(const std::string &subkey) const {
        const std::string &place = is_run(subkey) ? places_.autostart_dir : places_.store_file;
        return place.empty() ? win_status::path_not_found : win_status::success;
    }

    // A store key comes into being with its first value; the Run key always exists.
    RegStatus open(const char16_t *subkey, RegKey &key, bool writable) {
        std::lock_guard lock(stand_in_mutex());
        std::string name = narrow(subkey);
        if (RegStatus s = check_place(name); s != win_status::success) return s;
        if (!is_run(name)) {
            // The store is loaded even for create_key, so that an unreadable or corrupt file is
            // reported at open and not first at a write.
            StoreLoad load = load_store(places_.store_file);
            if (load.status != win_status::success) return load.status;
            if (!writable && !load.store.count(name)) return win_status::file_not_found;
        }
        // Numbers count up from 1 and closed ones are not given out again, so a stale key is
        // refused instead of reaching another subkey.
        key = next_handle_++;
        handles_[key] = Handle{std::move(name), writable};
        return win_status::success;
    }

    bool launch_agents() const { return places_.run_entries == RunEntries::launch_agents; }

    // Values are told apart by slug, so "My App" and "my-app" both lead to my-app.desktop. An
    // empty result means that the name can have no file.
    std::string run_file(const std::string &name) const {
        std::string file = launch_agents() ? launch_agent_label(name) : autostart_file_name(name);
        if (file.empty()) return file;
        if (launch_agents()) file += ".plist";
        return places_.autostart_dir + "/" + file;
    }

    std::optional<std::vector<std::string>> run_arguments(std::string_view file_text) const {
        if (launch_agents()) return launch_agent_arguments(file_text);
        std::optional<std::string> exec = desktop_entry_exec(file_text);
        return exec ? parse_desktop_exec(*exec) : std::nullopt;
    }

    // Nothing comes back when desktop_exec_value cannot express the arguments; write_run_value
    // then reports invalid_parameter before a file is touched.
    std::optional<std::string> run_file_text(const std::string &name,
                                             const std::vector<std::string> &argv) const {
        if (launch_agents()) return launch_agent_text(launch_agent_label(name), argv);
        std::optional<std::string> exec = desktop_exec_value(argv);
        if (!exec) return std::nullopt;
        return autostart_entry_text(name, *exec);
    }

    // The value is composed anew from the file's arguments, so its quoting may differ from the
    // text that was set. Its type is sz, the one type write_run_value accepts.
    RegStatus read_run_value(const std::string &name, StoredValue &out) const {
        std::string file = run_file(name);
        if (file.empty()) return win_status::file_not_found;
        FileRead read = read_whole_file(file);
        if (read.status != win_status::success) return read.status;
        std::optional<std::vector<std::string>> argv = run_arguments(read.content);
        if (!argv) return win_status::registry_corrupt;
        out = StoredValue{reg_type::sz, text_bytes(run_command_line(*argv))};
        return win_status::success;
    }

    // Only a command line that reads back as the same program and arguments is written, so the
    // entry never starts something other than what the value says.
    RegStatus write_run_value(const std::string &name, const StoredValue &v) const {
        std::string file = run_file(name);
        if (file.empty() || v.type != reg_type::sz || v.bytes.size() % 2 != 0)
            return win_status::invalid_parameter;
        std::u16string units = bytes_units(v.bytes);
        // Cuts at the first zero unit and takes text without one whole: the units a, 0, b, 0 are
        // read as "a".
        units.resize(units.find(u'\0') == std::u16string::npos ? units.size() : units.find(u'\0'));
        std::optional<std::vector<std::string>> argv = split_run_command_line(utf16_to_utf8(units));
        std::optional<std::string> text = argv ? run_file_text(name, *argv) : std::nullopt;
        if (!text) return win_status::invalid_parameter;
        if (!places_.write_file(file, *text)) return win_status::write_fault;
        return win_status::success;
    }

    RegStatus read_store_value(const std::string &subkey, const std::string &name, StoredValue &out) const {
        StoreLoad load = load_store(places_.store_file);
        if (load.status != win_status::success) return load.status;
        auto k = load.store.find(subkey);
        if (k == load.store.end()) return win_status::file_not_found;
        auto v = k->second.find(name);
        if (v == k->second.end()) return win_status::file_not_found;
        out = v->second;
        return win_status::success;
    }

    // Sets the value, or deletes it when `v` is null.
    RegStatus write_store_value(const std::string &subkey, const std::string &name,
                                const StoredValue *v) const {
        StoreLoad load = load_store(places_.store_file);
        if (load.status != win_status::success) return load.status;
        // For a key not yet in the store this adds an empty one in memory; a delete then finds
        // nothing to erase and returns before the save, so the file gains no empty key.
        StoredKey &values = load.store[subkey];
        if (v) {
            values[name] = *v;
        } else if (!values.erase(name)) {
            return win_status::file_not_found;
        }
        if (!places_.write_file(places_.store_file, store_text(load.store))) return win_status::write_fault;
        return win_status::success;
    }

    StandInPlaces places_;
    std::map<RegKey, Handle> handles_;
    RegKey next_handle_ = 1;
};

}  // namespace

std::unique_ptr<UserRegistry> stand_in_registry(StandInPlaces places) {
    return std::make_unique<StandInRegistry>(std::move(places));
}

namespace {

// The value name in lower case, every run of other characters than ASCII letters and digits as
// one "-" between words.
std::string run_value_slug(const std::string &value_name) {
    std::string slug;
    bool dash = false;
    // Bytes are tested, not characters, so both bytes of a UTF-8 "é" count as separators: "Café 2"
    // gives "caf-2".
    for (unsigned char c : value_name) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            // The dash is only remembered here and added when the next letter or digit comes, so
            // none leads or trails: "--My  App!" gives "my-app".
            dash = !slug.empty();
            continue;
        }
        if (dash) slug += '-';
        dash = false;
        slug += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return slug;
}

}  // namespace

std::string autostart_file_name(const std::string &value_name) {
    const std::string slug = run_value_slug(value_name);
    return slug.empty() ? slug : slug + ".desktop";
}

std::string launch_agent_label(const std::string &value_name) {
    const std::string slug = run_value_slug(value_name);
    return slug.empty() ? slug : "com.sorvendale.autostart." + slug;
}

}  // namespace sorvendale::platform
