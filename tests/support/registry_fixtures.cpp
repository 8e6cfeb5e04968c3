/*
 * Wraps another registry to count and record calls and to inject failures, and adds helpers that
 * store raw bytes as values. Most operations first consult the table of failures; an injected
 * status returns at once, leaving the inner registry and the counters untouched.
 */
#include "support/registry_fixtures.hpp"

#include "service/registry_values.hpp"

namespace sorvendale::testing {

// An operation without an entry yields success, and callers treat a nonzero status as the injected
// failure.
RegStatus RecordingRegistry::failure(RegOp op) const {
    auto f = failures_.find(op);
    return f == failures_.end() ? win_status::success : f->second;
}

RegStatus RecordingRegistry::create_key(const char16_t *subkey, RegKey &key) {
    if (RegStatus s = failure(RegOp::create_key)) return s;
    RegStatus s = inner_->create_key(subkey, key);
    // Counts only keys really opened, so the counter is back at zero once each has been closed.
    if (s == win_status::success) ++open_keys;
    return s;
}

RegStatus RecordingRegistry::open_key(const char16_t *subkey, RegKey &key) {
    if (RegStatus s = failure(RegOp::open_key)) return s;
    RegStatus s = inner_->open_key(subkey, key);
    if (s == win_status::success) ++open_keys;
    return s;
}

RegStatus RecordingRegistry::query_value(RegKey key, const char16_t *name, RegType *type, std::uint8_t *data,
                                         std::uint32_t *size) {
    if (RegStatus s = failure(RegOp::query_value)) return s;
    return inner_->query_value(key, name, type, data, size);
}

RegStatus RecordingRegistry::set_value(RegKey key, const char16_t *name, RegType type,
                                       const std::uint8_t *data, std::uint32_t size) {
    if (RegStatus s = failure(RegOp::set_value)) return s;
    // Counted before the inner call, so a write that the inner registry rejects is included.
    ++writes;
    return inner_->set_value(key, name, type, data, size);
}

RegStatus RecordingRegistry::delete_value(RegKey key, const char16_t *name) {
    if (RegStatus s = failure(RegOp::delete_value)) return s;
    ++writes;
    return inner_->delete_value(key, name);
}

// Takes no injected failure, so cleanup still reaches the inner registry.
RegStatus RecordingRegistry::close_key(RegKey key) {
    RegStatus s = inner_->close_key(key);
    if (s == win_status::success) --open_keys;
    return s;
}

void RecordingRegistry::broadcast_setting_change(const char16_t *area, std::uint32_t timeout_ms) {
    ++broadcasts;
    last_broadcast_area = area;
    last_broadcast_timeout = timeout_ms;
    inner_->broadcast_setting_change(area, timeout_ms);
}

// Stores the bytes exactly as given, with no terminator added, so a test can create malformed
// values. The key is closed whether or not the write worked, and the status of the write is
// returned.
RegStatus put_raw_value(UserRegistry &reg, const std::string &subkey, const std::string &name, RegType type,
                        const std::string &bytes) {
    RegOpenKey open = reg_open_user_key(reg, subkey, true);
    if (!open.ok()) return open.status;
    std::u16string wide_name = to_wide_nul(name);
    RegStatus s =
        reg.set_value(open.key, wide_name.c_str(), type, reinterpret_cast<const std::uint8_t *>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()));
    reg.close_key(open.key);
    return s;
}

// Copies the code units in the machine's own byte order: "ab" gives 4 bytes, or 6 with the
// terminator.
std::string utf16_bytes(const std::u16string &text, bool terminate) {
    std::string out(reinterpret_cast<const char *>(text.data()), text.size() * 2);
    if (terminate) out.append(2, '\0');
    return out;
}

}  // namespace sorvendale::testing
