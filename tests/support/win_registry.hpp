#pragma once
// Windows-only registry fixture: a value as the registry holds it, read past our own layer.

#include <windows.h>

#include <optional>
#include <string>

namespace sorvendale::testing {

struct RawValue {
    DWORD type;
    std::string bytes;
};

// The value under HKEY_CURRENT_USER (the sandbox's scratch key while one lives).
std::optional<RawValue> read_raw_value(const std::wstring &subkey, const std::wstring &name);

}  // namespace sorvendale::testing
