/*
 * Answers the registry interface with the Win32 calls themselves, under HKEY_CURRENT_USER. A
 * RegKey is the HKEY's own value recast, so the class keeps no table or other state, and a key
 * from create_key or open_key stays open until the caller passes it to close_key. Status codes go
 * back unchanged apart from their integer type.
 */
#include <windows.h>

#include "platform/registry.hpp"

namespace sorvendale::platform {
namespace {

// char16_t and wchar_t are both UTF-16 code units on Windows.
LPCWSTR wide(const char16_t *text) { return reinterpret_cast<LPCWSTR>(text); }

HKEY hkey(RegKey key) { return reinterpret_cast<HKEY>(key); }

class WindowsRegistry final : public UserRegistry {
public:
    RegStatus create_key(const char16_t *subkey, RegKey &key) override {
        HKEY out = nullptr;
        LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, wide(subkey), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &out, nullptr);
        // The caller's key is written only on success, so after a failure it still holds its
        // earlier value.
        if (s == ERROR_SUCCESS) key = reinterpret_cast<RegKey>(out);
        return static_cast<RegStatus>(s);
    }

    RegStatus open_key(const char16_t *subkey, RegKey &key) override {
        HKEY out = nullptr;
        LSTATUS s = RegOpenKeyExW(HKEY_CURRENT_USER, wide(subkey), 0, KEY_QUERY_VALUE, &out);
        if (s == ERROR_SUCCESS) key = reinterpret_cast<RegKey>(out);
        return static_cast<RegStatus>(s);
    }

    RegStatus query_value(RegKey key, const char16_t *name, RegType *type, std::uint8_t *data,
                          std::uint32_t *size) override {
        DWORD t = 0;
        // size may be null, so the call works on a local count, copied back even on failure: with
        // more_data the caller learns the size to allocate.
        DWORD n = size ? *size : 0;
        LSTATUS s = RegQueryValueExW(hkey(key), wide(name), nullptr, &t, data, size ? &n : nullptr);
        if (type) *type = t;
        if (size) *size = n;
        return static_cast<RegStatus>(s);
    }

    RegStatus set_value(RegKey key, const char16_t *name, RegType type, const std::uint8_t *data,
                        std::uint32_t size) override {
        return static_cast<RegStatus>(RegSetValueExW(hkey(key), wide(name), 0, type, data, size));
    }

    RegStatus delete_value(RegKey key, const char16_t *name) override {
        return static_cast<RegStatus>(RegDeleteValueW(hkey(key), wide(name)));
    }

    RegStatus close_key(RegKey key) override { return static_cast<RegStatus>(RegCloseKey(hkey(key))); }

    void broadcast_setting_change(const char16_t *area, std::uint32_t timeout_ms) override {
        DWORD_PTR result = 0;
        // Windows are asked one after another, so with several slow ones the total wait can be a
        // multiple of timeout_ms.
        SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(wide(area)),
                            SMTO_ABORTIFHUNG, timeout_ms, &result);
    }
};

}  // namespace

std::unique_ptr<UserRegistry> user_registry() { return std::make_unique<WindowsRegistry>(); }

}  // namespace sorvendale::platform
