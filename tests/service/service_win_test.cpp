// `service install` and `uninstall` on Windows, run by a copy of the probe program that stands
// for `sorvendale.exe`, with another copy beside it as `SorvendaleBridge.exe`.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/win_util.hpp"
#include "support/sandbox.hpp"
#include "support/win_process.hpp"

namespace sorvendale {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace sandbox = sorvendale::testing;

// A key of its own that stands for HKEY_CURRENT_USER in the probe.
class ScratchKey {
public:
    // The process ID keeps test programs that run at the same time out of each other's key.
    // Closing the handle leaves the key itself in place until the destructor deletes it.
    ScratchKey() : name_(L"Software\\SorvendaleTests\\service-" + std::to_wstring(GetCurrentProcessId())) {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr);
        RegCloseKey(key);
    }
    // Deletes the key with all its subkeys, so the Run key made below it goes too.
    ~ScratchKey() { RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str()); }
    const std::wstring &name() const { return name_; }
    std::optional<std::wstring> run_value() const {
        wchar_t buffer[1024];
        // The size is in bytes, not characters. A value that is absent, is not REG_SZ or does not
        // fit the buffer gives no result; RegGetValueW ends a string it returns with a zero.
        DWORD size = sizeof buffer, type = 0;
        const std::wstring key = name_ + L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
        if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Sorvendale Bridge", RRF_RT_REG_SZ, &type, buffer,
                         &size) != ERROR_SUCCESS)
            return std::nullopt;
        return std::wstring(buffer);
    }

private:
    std::wstring name_;
};

struct Outcome {
    bool ok;
    std::string text;
};

// The probe exits with 0 even when the action fails and reports the result in its output: "ok " or
// "error ", then the text in hexadecimal. "ok 6f6b" thus gives true and "ok", and "ok " alone
// gives an empty text.
Outcome run_service(const fs::path &program, const std::wstring &action) {
    const auto run = sandbox::run_raw(program.wstring(), L"sorvendale " + action);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    if (run.out.rfind("ok ", 0) == 0) return {true, sandbox::from_hex(run.out.substr(3))};
    if (run.out.rfind("error ", 0) == 0) return {false, sandbox::from_hex(run.out.substr(6))};
    ADD_FAILURE() << "probe wrote " << run.out;
    return {false, ""};
}

// The program writing the file runs on its own, so the file is polled up to 500 times, 10 ms
// apart, about 5 seconds in all. The final newline marks a finished line; without it a
// half-written file could be returned. An empty result means that the time ran out.
std::string wait_for_file(const fs::path &path) {
    for (int i = 0; i < 500; ++i) {
        std::string text = sandbox::read_file(path);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(10ms);
    }
    return "";
}

TEST(WinService, InstallWritesTheRunValueAndStartsTheTrayAppDetached) {
    sandbox::TempDir dir;
    const fs::path probe = sandbox::own_directory() / SORVENDALE_PROBE;
    // Both copies must share one directory, as the install run by the first looks for the second
    // beside itself.
    const fs::path console = dir / "sorvendale.exe", windowed = dir / "SorvendaleBridge.exe";
    fs::copy_file(probe, console);
    fs::copy_file(probe, windowed);
    ScratchKey key;
    // These must be set before the probe is started, because a child process receives its
    // environment at that moment.
    sandbox::ScopedEnv mode("SORVENDALE_PROBE_MODE", "service");
    sandbox::ScopedEnv hkcu("SORVENDALE_PROBE_HKCU", platform::win::narrow(key.name()).value_or(""));
    sandbox::ScopedEnv out("SORVENDALE_PROBE_OUT", (dir / "started.txt").string());

    const Outcome installed = run_service(console, L"install");
    ASSERT_TRUE(installed.ok) << installed.text;
    EXPECT_EQ(installed.text, "Installed and started: the tray app, started now and at every sign-in\n");
    const std::wstring line = L"\"" + windowed.wstring() + L"\" --background";
    EXPECT_EQ(key.run_value(), line);
    // Started with that command, and with no console of its own (DETACHED_PROCESS).
    EXPECT_EQ(wait_for_file(dir / "started.txt"), "[" + windowed.string() + "][--background] console=0\n");

    const Outcome removed = run_service(console, L"uninstall");
    ASSERT_TRUE(removed.ok) << removed.text;
    EXPECT_EQ(removed.text, "");
    EXPECT_FALSE(key.run_value());
    // The Run value is already gone here, and uninstalling again still succeeds.
    EXPECT_TRUE(run_service(console, L"uninstall").ok);

    // The capital letter alone makes the action unknown.
    const Outcome unknown = run_service(console, L"Install");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text, "unknown service action \"Install\"");
}

}  // namespace
}  // namespace sorvendale
