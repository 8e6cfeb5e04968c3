// Start at sign-in, the PATH edit and the program's path on the real Windows registry and API.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "main/installer.hpp"
#include "platform/win_util.hpp"
#include "service/autostart.hpp"
#include "service/registry_values.hpp"
#include "support/registry_fixtures.hpp"
#include "support/win_process.hpp"
#include "support/win_registry.hpp"

namespace sorvendale {
namespace {

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_raw_value;
using testing::StandInSandbox;

const std::wstring k_run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The bytes a REG_SZ value holds for this text, its terminating zero included. A wchar_t is two
// bytes on Windows, so L"ab" gives (2 + 1) * 2 = 6 bytes. Comparing bytes instead of text also
// catches a lost or doubled terminator.
std::string utf16_with_zero(const std::wstring &text) {
    return std::string(reinterpret_cast<const char *>(text.c_str()), (text.size() + 1) * 2);
}

// read_raw_value is not handed the sandbox, yet it sees the probe value while the box lives and no
// longer once the box is gone. The redirection therefore covers the whole process and ends with
// the box, which is why the other tests keep a box alive throughout.
TEST(WinRegistrySandbox, KeepsTheUsersOwnValuesOutOfReach) {
    {
        StandInSandbox box;
        ASSERT_TRUE(reg_set_string(box.reg, "Environment", "SorvendaleSandboxProbe", "x", false));
        EXPECT_TRUE(read_raw_value(L"Environment", L"SorvendaleSandboxProbe"));
    }
    EXPECT_FALSE(read_raw_value(L"Environment", L"SorvendaleSandboxProbe"));
}

TEST(WinRegistry, PathRewrittenWithItsTypeAndExactBytes) {
    StandInSandbox box;
    // The stored text has an empty entry between its two semicolons. The edit drops it, appends
    // the new directory at the end, and leaves %USERPROFILE% unexpanded under its REG_EXPAND_SZ
    // type.
    ASSERT_TRUE(reg_set_string(box.reg, "Environment", "Path", "%USERPROFILE%\\bin;;Z:\\a", true));
    ASSERT_TRUE(edit_user_path(box.reg, "Z:\\Program Files\\Sorvendale", true));
    auto raw = read_raw_value(L"Environment", L"Path");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, DWORD(REG_EXPAND_SZ));
    EXPECT_EQ(raw->bytes, utf16_with_zero(L"%USERPROFILE%\\bin;Z:\\a;Z:\\Program Files\\Sorvendale"));
}

// A hidden top-level window on a thread of its own, like any other program's, counting the
// WM_SETTINGCHANGE broadcasts that name "Environment".
class BroadcastListener {
public:
    // Returns only after run() has set ready_, so created() and the destructor can rely on what
    // the thread stored before that.
    BroadcastListener() {
        thread_ = std::thread([this] { run(); });
        while (!ready_) std::this_thread::sleep_for(1ms);
    }
    // WM_QUIT makes GetMessageW return 0, which ends the loop in run(). The join must come before
    // the members go away, because the window procedure writes to them through its stored pointer.
    ~BroadcastListener() {
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    bool created() const { return created_; }
    // Waits up to `limit` for at least `count` broadcasts.
    int seen(int count, std::chrono::milliseconds limit) const {
        // The limit only bounds the wait. The result is the count as it stands, which can be below
        // `count` after a timeout or above it if more broadcasts came in.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (environment_ < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return environment_;
    }

private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // For this message lparam may be zero or point to a string, so it is tested before it is
        // read as text.
        if (message == WM_SETTINGCHANGE && lparam != 0 &&
            std::wstring(reinterpret_cast<const wchar_t *>(lparam)) == L"Environment") {
            // The pointer is zero until run() stores it, and messages also arrive while the window
            // is being created; those are passed on uncounted.
            auto *self = reinterpret_cast<BroadcastListener *>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self != nullptr && wparam == 0) ++self->environment_;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // Creates the window and pumps its messages on the same thread, since Windows delivers a
    // window's messages only to the thread that created it.
    void run() {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &window_proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"SorvendaleBroadcastListener";
        RegisterClassW(&window_class);
        HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10,
                                      nullptr, nullptr, window_class.hInstance, nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // A plain DWORD is enough here: it is written before the atomic ready_ is set and read by
        // the other thread only after it has seen ready_.
        thread_id_ = GetCurrentThreadId();
        MSG message;
        // PostThreadMessageW fails for a thread without a message queue, and the destructor's join
        // would then wait forever.
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here
        created_ = window != nullptr;
        ready_ = true;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        DestroyWindow(window);
    }

    // Started in the constructor's body, not in an initialiser, so the members below already have
    // their values when run() first uses them.
    std::thread thread_;
    DWORD thread_id_ = 0;
    std::atomic<bool> ready_{false};
    std::atomic<bool> created_{false};
    // Raised on the listener's thread and read on the test's thread.
    std::atomic<int> environment_{0};
};

TEST(WinRegistry, PathChangeIsBroadcastToOtherWindows) {
    StandInSandbox box;
    BroadcastListener listener;
    ASSERT_TRUE(listener.created());
    ASSERT_TRUE(edit_user_path(box.reg, "Z:\\Tools", true));
    EXPECT_EQ(listener.seen(1, 5s), 1);
    // Nothing changed: nothing written, nothing broadcast.
    ASSERT_TRUE(edit_user_path(box.reg, "z:\\TOOLS\\", true));
    // The count runs on from the start, so the 2 below is the first add plus this removal. The add
    // in between differs from the stored entry only in case and a trailing backslash, and so
    // matches it.
    ASSERT_TRUE(edit_user_path(box.reg, "Z:\\Tools", false));
    EXPECT_EQ(listener.seen(2, 5s), 2);
}

TEST(WinAutostart, RunValueReadBack) {
    StandInSandbox box;
    // The program path is stored in quotation marks because it contains a space; the argument
    // follows the closing mark unquoted.
    const AutostartCommand command{"Z:\\Program Files\\Sorvendale\\SorvendaleBridge.exe", {"--background"}};
    ASSERT_TRUE(set_autostart_on(box.reg, command));
    auto raw = read_raw_value(k_run, L"Sorvendale Bridge");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, DWORD(REG_SZ));
    EXPECT_EQ(raw->bytes,
              utf16_with_zero(L"\"Z:\\Program Files\\Sorvendale\\SorvendaleBridge.exe\" --background"));
    EXPECT_TRUE(autostart_enabled(box.reg));

    // Replaced, not added to.
    ASSERT_TRUE(set_autostart_on(box.reg, {"Z:\\s.exe", {"app", "--background"}}));
    EXPECT_EQ(read_raw_value(k_run, L"Sorvendale Bridge")->bytes,
              utf16_with_zero(L"\"Z:\\s.exe\" app --background"));

    ASSERT_TRUE(set_autostart_off(box.reg));
    EXPECT_FALSE(read_raw_value(k_run, L"Sorvendale Bridge"));
    EXPECT_FALSE(autostart_enabled(box.reg));
    // Switching off what is already off succeeds.
    EXPECT_TRUE(set_autostart_off(box.reg));
    EXPECT_EQ(box.reg.open_keys, 0);
}

TEST(WinAutostart, ValueThatIsNotAStringIsNotOn) {
    StandInSandbox box;
    ASSERT_EQ(testing::put_raw_value(box.reg, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                     "Sorvendale Bridge", reg_type::dword, std::string("\x01\0\0\0", 4)),
              win_status::success);
    EXPECT_FALSE(autostart_enabled(box.reg));
    // Switching off removes it all the same.
    ASSERT_TRUE(set_autostart_off(box.reg));
    EXPECT_FALSE(read_raw_value(k_run, L"Sorvendale Bridge"));
}

// The choice depends on whether SorvendaleBridge.exe exists beside the console program at the time
// of the call; an empty file will do. Without it the console program is started with "app" in
// front of --background, with it the windowed one needs no "app".
TEST(WinAutostart, WindowedProgramBesideGetsBackground) {
    testing::TempDir dir;
    const std::string console = (dir / "sorvendale.exe").string();
    testing::write_file(console, "");
    EXPECT_EQ(autostart_command_for(console), (AutostartCommand{console, {"app", "--background"}}));
    testing::write_file(dir / "SorvendaleBridge.exe", "");
    EXPECT_EQ(autostart_command_for(console),
              (AutostartCommand{(dir / "SorvendaleBridge.exe").string(), {"--background"}}));
}

// Compares the spelling without regard to case and does not look at the disk, so a path that still
// holds "\.\" or a prefix does not match. The -1 lengths mean that both strings end at their zero.
bool same_path(const std::string &a, const fs::path &b) {
    return CompareStringOrdinal(win::widen(a).c_str(), -1, b.wstring().c_str(), -1, TRUE) == CSTR_EQUAL;
}

TEST(WinExePath, CanonicalPathWithoutThePrefix) {
    const auto exe = exe_path();
    ASSERT_TRUE(exe) << exe.error();
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    EXPECT_TRUE(same_path(*exe, own)) << *exe;
    EXPECT_NE(exe->rfind("\\\\?\\", 0), 0u) << *exe;
    EXPECT_EQ(exe->substr(1, 2), ":\\") << *exe;  // a drive path, whichever drive

    // Started through a roundabout name, the program still finds its one canonical path.
    testing::ScopedEnv mode("SORVENDALE_PROBE_MODE", "exe");
    const fs::path dir = testing::own_directory();
    std::wstring probe =
        dir.wstring() + L"\\.\\..\\" + dir.filename().wstring() + L"\\" + win::widen(SORVENDALE_PROBE);
    for (auto &c : probe) c = static_cast<wchar_t>(towupper(c));
    const auto run = testing::run_raw(probe, L"probe");
    // The probe answers "ok " and the path, hence the three characters skipped below.
    ASSERT_EQ(run.out.rfind("ok ", 0), 0u) << run.out;
    const std::string path = run.out.substr(3);
    EXPECT_TRUE(same_path(path, dir / SORVENDALE_PROBE)) << path;
    EXPECT_EQ(path.find("\\.\\"), std::string::npos) << path;
    EXPECT_EQ(path.find("\\..\\"), std::string::npos) << path;
}

// The hidden `_installer` actions on the running program's path, as `main` runs them.
TEST(WinInstaller, ActionsOnTheRunningProgram) {
    // run_installer gets no registry argument, so only the living box keeps its edits away from
    // the user's own Path and Run values.
    StandInSandbox box;
    const auto exe = exe_path();
    ASSERT_TRUE(exe);
    const std::string dir = fs::path(win::widen(*exe)).parent_path().string();
    // A Path that already has an entry shows that path-add appends and that path-remove gives back
    // exactly the earlier text.
    ASSERT_TRUE(reg_set_string(box.reg, "Environment", "Path", "Z:\\a", false));

    ASSERT_TRUE(run_installer({"path-add"}));
    EXPECT_EQ(reg_get_string(box.reg, "Environment", "Path")->text, "Z:\\a;" + dir);
    ASSERT_TRUE(run_installer({"path-remove"}));
    EXPECT_EQ(reg_get_string(box.reg, "Environment", "Path")->text, "Z:\\a");

    ASSERT_TRUE(run_installer({"autostart-on"}));
    // The command with "app" is expected because the running test program has no
    // SorvendaleBridge.exe beside it.
    EXPECT_EQ(
        reg_get_string(box.reg, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Sorvendale Bridge")
            ->text,
        "\"" + *exe + "\" app --background");
    EXPECT_TRUE(autostart_enabled());
    ASSERT_TRUE(run_installer({"autostart-off"}));
    EXPECT_FALSE(autostart_enabled());

    // Action names are matched with their case, so the upper-case form of a valid action is
    // refused.
    const Status unknown = run_installer({"PATH-ADD"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown installer action \"PATH-ADD\"");
}

}  // namespace
}  // namespace sorvendale
