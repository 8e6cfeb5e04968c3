#pragma once
// The stand-in user registry in a temporary directory, and a wrapper that counts writes and
// broadcasts and can make single operations fail.

#include <map>
#include <memory>
#include <string>

#include "platform/registry.hpp"
#include "platform/registry_stand_in.hpp"
#include "support/sandbox.hpp"

namespace sorvendale::testing {

using namespace sorvendale::platform;

enum class RegOp { create_key, open_key, query_value, set_value, delete_value };

class RecordingRegistry final : public UserRegistry {
public:
    explicit RecordingRegistry(std::unique_ptr<UserRegistry> inner) : inner_(std::move(inner)) {}

    RegStatus create_key(const char16_t *subkey, RegKey &key) override;
    RegStatus open_key(const char16_t *subkey, RegKey &key) override;
    RegStatus query_value(RegKey key, const char16_t *name, RegType *type, std::uint8_t *data,
                          std::uint32_t *size) override;
    RegStatus set_value(RegKey key, const char16_t *name, RegType type, const std::uint8_t *data,
                        std::uint32_t size) override;
    RegStatus delete_value(RegKey key, const char16_t *name) override;
    RegStatus close_key(RegKey key) override;
    void broadcast_setting_change(const char16_t *area, std::uint32_t timeout_ms) override;

    // Makes every call of `op` answer `status` without reaching the registry.
    void fail(RegOp op, RegStatus status) { failures_[op] = status; }

    int writes = 0;  // set_value and delete_value calls that reached the registry
    int broadcasts = 0;
    int open_keys = 0;  // keys opened and not closed yet
    std::u16string last_broadcast_area;
    std::uint32_t last_broadcast_timeout = 0;

private:
    RegStatus failure(RegOp op) const;

    std::unique_ptr<UserRegistry> inner_;
    std::map<RegOp, RegStatus> failures_;
};

// A stand-in registry under a fresh temporary directory: the store in <dir>/config/registry.json,
// autostart entries in <dir>/autostart. On Windows the real registry, with HKEY_CURRENT_USER
// turned to a scratch key for the sandbox's lifetime (the store and autostart paths stay unused).
struct StandInSandbox {
    StandInSandbox();
    ~StandInSandbox();
    StandInSandbox(const StandInSandbox &) = delete;
    StandInSandbox &operator=(const StandInSandbox &) = delete;
    StandInPlaces places() const;
    std::string store_file() const { return (dir / "config" / "registry.json").string(); }
    std::string autostart_dir() const { return (dir / "autostart").string(); }

    TempDir dir;
    RecordingRegistry reg;
};

// Writes one raw value through the registry interface (creating the key).
RegStatus put_raw_value(UserRegistry &reg, const std::string &subkey, const std::string &name, RegType type,
                        const std::string &bytes);

// UTF-16 bytes of `text`, with a terminating zero unit when `terminate`.
std::string utf16_bytes(const std::u16string &text, bool terminate = true);

}  // namespace sorvendale::testing
