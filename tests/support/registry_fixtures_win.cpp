// The registry sandbox on Windows: the real registry, with HKEY_CURRENT_USER overridden for this
// process by a fresh scratch key, so that no test reads or writes the user's own values.
#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "support/registry_fixtures.hpp"
#include "support/win_registry.hpp"

namespace sorvendale::testing {
namespace {

// The name outlives the constructor because the destructor needs it to delete the key again.
std::wstring g_scratch_name;
HKEY g_scratch = nullptr;

std::unique_ptr<UserRegistry> scratch_user_registry() {
    // The override applies to the whole process, so a second sandbox would replace the first
    // one's; a non-null handle marks one as active.
    if (g_scratch != nullptr) throw std::logic_error("one registry sandbox at a time");
    static std::atomic<unsigned> counter{0};
    // The process id keeps test programs running side by side apart, the counter keeps sandboxes
    // of one process apart: the second one in process 1234 gets a name ending in 1234-2.
    g_scratch_name = L"Software\\SorvendaleTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(++counter);
    if (RegCreateKeyExW(HKEY_CURRENT_USER, g_scratch_name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &g_scratch, nullptr) != ERROR_SUCCESS ||
        RegOverridePredefKey(HKEY_CURRENT_USER, g_scratch) != ERROR_SUCCESS)
        throw std::runtime_error("cannot make a scratch registry key");
    return user_registry();
}

}  // namespace

StandInSandbox::StandInSandbox() : reg(scratch_user_registry()) {}

StandInSandbox::~StandInSandbox() {
    // The override has to go first: while it holds, the delete below would look for the name
    // inside the scratch key itself.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(g_scratch);
    g_scratch = nullptr;
    RegDeleteTreeW(HKEY_CURRENT_USER, g_scratch_name.c_str());
}

StandInPlaces StandInSandbox::places() const { return StandInPlaces{store_file(), autostart_dir(), nullptr}; }

std::optional<RawValue> read_raw_value(const std::wstring &subkey, const std::wstring &name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<RawValue> value;
    // With no buffer the query only reports the size in bytes, which the second query then uses as
    // its buffer's capacity.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::string bytes(size, '\0');
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(bytes.data()),
                             &size) == ERROR_SUCCESS) {
            bytes.resize(size);
            value = RawValue{type, bytes};
        }
    }
    RegCloseKey(key);
    return value;
}

}  // namespace sorvendale::testing
