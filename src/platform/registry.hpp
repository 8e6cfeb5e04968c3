#pragma once
// The current user's registry (HKEY_CURRENT_USER) as a handful of Win32-shaped calls. Windows
// answers them from the real registry; other systems from a stand-in (registry_stand_in.hpp).
// Names and data are UTF-16 with a terminating zero unit; results are Windows status codes.

#include <cstdint>
#include <memory>

namespace sorvendale::platform {

using RegStatus = std::int32_t;
using RegType = std::uint32_t;
// An open key of the backend (an HKEY on Windows).
using RegKey = std::uintptr_t;

namespace win_status {
inline constexpr RegStatus success = 0;
inline constexpr RegStatus file_not_found = 2;
inline constexpr RegStatus path_not_found = 3;
inline constexpr RegStatus access_denied = 5;
inline constexpr RegStatus invalid_handle = 6;
inline constexpr RegStatus write_fault = 29;
inline constexpr RegStatus read_fault = 30;
inline constexpr RegStatus invalid_parameter = 87;
inline constexpr RegStatus more_data = 234;
inline constexpr RegStatus registry_corrupt = 1015;
}  // namespace win_status

namespace reg_type {
inline constexpr RegType none = 0;
inline constexpr RegType sz = 1;
inline constexpr RegType expand_sz = 2;
inline constexpr RegType binary = 3;
inline constexpr RegType dword = 4;
inline constexpr RegType multi_sz = 7;
}  // namespace reg_type

// The key of the values started at sign-in.
inline constexpr char k_run_key[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class UserRegistry {
public:
    virtual ~UserRegistry() = default;

    // RegCreateKeyExW under HKEY_CURRENT_USER, non-volatile, KEY_SET_VALUE | KEY_QUERY_VALUE;
    // a missing key is created.
    virtual RegStatus create_key(const char16_t *subkey, RegKey &key) = 0;
    // RegOpenKeyExW under HKEY_CURRENT_USER with KEY_QUERY_VALUE.
    virtual RegStatus open_key(const char16_t *subkey, RegKey &key) = 0;
    // RegQueryValueExW: `type` and `data` may be null; `size` is the buffer's size in bytes on
    // entry and the value's size on return (more_data when the buffer is too small).
    virtual RegStatus query_value(RegKey key, const char16_t *name, RegType *type, std::uint8_t *data,
                                  std::uint32_t *size) = 0;
    // RegSetValueExW.
    virtual RegStatus set_value(RegKey key, const char16_t *name, RegType type, const std::uint8_t *data,
                                std::uint32_t size) = 0;
    // RegDeleteValueW.
    virtual RegStatus delete_value(RegKey key, const char16_t *name) = 0;
    // RegCloseKey.
    virtual RegStatus close_key(RegKey key) = 0;
    // WM_SETTINGCHANGE with `area` to every top-level window, not waiting for hung ones and at
    // most `timeout_ms` per window. The outcome is not reported.
    virtual void broadcast_setting_change(const char16_t *area, std::uint32_t timeout_ms) = 0;
};

// This system's user registry: the real one on Windows, the stand-in elsewhere (defined in
// service/ there, at the places of system_stand_in_places).
std::unique_ptr<UserRegistry> user_registry();

}  // namespace sorvendale::platform
