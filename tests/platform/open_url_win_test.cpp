/*
 * Checks how open_url starts the Windows URL handler, and that a hidden child gets no handles
 * beyond its standard ones. The OpenUrlTest cases replace win::create_process with record_create,
 * which starts nothing but keeps the request in g_call and fails or succeeds as g_succeed says.
 * StartHidden instead starts a real probe process and times a pipe. The replaced function and both
 * globals are shared by the process, so the fixture sets and restores them around each test.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>

#include "platform/hostname.hpp"
#include "platform/open_url.hpp"
#include "platform/os_error.hpp"
#include "platform/win_util.hpp"
#include "support/sandbox.hpp"
#include "support/win_process.hpp"

using namespace sorvendale;
namespace sandbox = sorvendale::testing;
using namespace sorvendale::platform;

namespace {

// What start_hidden asked the system for, seen through the process-creation seam.
struct Call {
    std::wstring application;
    std::wstring line;
    BOOL inherit = FALSE;
    DWORD flags = 0;
    DWORD startup_flags = 0;
    // File types of standard input, output and error, taken during the call because the caller may
    // close those handles afterwards.
    DWORD std_types[3] = {};
    // The process and thread handles handed to the caller. Only their values are kept, to ask
    // later whether they are still open.
    HANDLE given[2] = {};
};

Call g_call;
BOOL g_succeed = TRUE;

BOOL WINAPI record_create(LPCWSTR application, LPWSTR line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                          BOOL inherit, DWORD flags, LPVOID, LPCWSTR, LPSTARTUPINFOW startup,
                          LPPROCESS_INFORMATION info) {
    // The texts are copied, since the caller's buffers need not outlive the call; a null pointer
    // is recorded as an empty text.
    g_call =
        Call{application ? application : L"", line ? line : L"", inherit, flags, startup->dwFlags, {}, {}};
    const HANDLE handles[3] = {startup->hStdInput, startup->hStdOutput, startup->hStdError};
    for (int i = 0; i < 3; ++i) g_call.std_types[i] = GetFileType(handles[i]);
    if (!g_succeed) {
        // Set last before returning, as the real function would, so that the caller finds this
        // code in GetLastError.
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Handles of this process stand in for the child's, so that closing them can be seen.
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &info->hProcess, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &info->hThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    g_call.given[0] = info->hProcess;
    g_call.given[1] = info->hThread;
    return TRUE;
}

class OpenUrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An earlier test may have left the failing answer switched on.
        g_succeed = TRUE;
        win::create_process = &record_create;
    }
    // StartHidden needs the real function again, and it runs in the same process.
    void TearDown() override { win::create_process = &CreateProcessW; }
};

// The query fails for a value that names no open handle, which is how a closed one is recognised.
bool is_open(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != 0;
}

std::wstring system_dir() {
    wchar_t dir[MAX_PATH + 1];
    // The function returns the length without the terminating null, which is just the count the
    // string needs; the buffer is filled before the constructor reads it.
    return std::wstring(dir, GetSystemDirectoryW(dir, MAX_PATH + 1));
}

TEST_F(OpenUrlTest, StartsTheSystemRundll32HiddenWithTheTextAsOneArgument) {
    ASSERT_TRUE(open_url("Z:\\some dir\\bridge.log").ok());
    const std::wstring expected_program = system_dir() + L"\\rundll32.exe";
    // Windows paths ignore case, so the comparison does too (the last argument).
    EXPECT_EQ(CompareStringOrdinal(g_call.application.c_str(), -1, expected_program.c_str(), -1, TRUE),
              CSTR_EQUAL);
    EXPECT_NE(GetFileAttributesW(g_call.application.c_str()), INVALID_FILE_ATTRIBUTES);
    // The blank in the path is why the text is quoted: unquoted, it would reach the program as two
    // arguments.
    EXPECT_EQ(g_call.line, L"rundll32 url.dll,FileProtocolHandler \"Z:\\some dir\\bridge.log\"");
    // The extended-startup flag may be present or not; apart from it, nothing but the hidden
    // window may be asked for.
    EXPECT_EQ(g_call.flags & ~DWORD(EXTENDED_STARTUPINFO_PRESENT), DWORD(CREATE_NO_WINDOW));
    // Inheritance has to be on for the standard handles to reach the child, so which handles go
    // along must be limited in another way.
    EXPECT_TRUE(g_call.inherit);
    EXPECT_TRUE(g_call.startup_flags & STARTF_USESTDHANDLES);
    for (DWORD type : g_call.std_types) EXPECT_EQ(type, DWORD(FILE_TYPE_CHAR));  // the null device
    // Not waited for; both handles released at once.
    EXPECT_FALSE(is_open(g_call.given[0]));
    EXPECT_FALSE(is_open(g_call.given[1]));
}

// Without blanks no quotes are added, and '&' and '%20' pass through unchanged.
TEST_F(OpenUrlTest, UrlWithoutBlanksStaysBare) {
    ASSERT_TRUE(open_url("http://127.0.0.1:47301/?k=1&x=%20").ok());
    EXPECT_EQ(g_call.line, L"rundll32 url.dll,FileProtocolHandler http://127.0.0.1:47301/?k=1&x=%20");
}

TEST_F(OpenUrlTest, FailedStartGivesTheSystemText) {
    g_succeed = FALSE;
    auto r = open_url("http://127.0.0.1:47301/");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), os_error_text(std::error_code(ERROR_ACCESS_DENIED, std::system_category())));
    // ERROR_ACCESS_DENIED is 5, and the number must be visible in the text.
    EXPECT_NE(r.error().find(" (os error 5)"), std::string::npos);
}

// A real child: an inheritable handle of this process must not reach it. The handle is the
// write end of a pipe, so a copy in the child would keep the pipe open while the child runs.
TEST(StartHidden, ChildInheritsOnlyItsStandardHandles) {
    sandbox::ScopedEnv mode("SORVENDALE_PROBE_MODE", "steps");
    const std::wstring probe = (sandbox::own_directory() / SORVENDALE_PROBE).wstring();
    // The TRUE makes both pipe ends inheritable when they are created.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // Returns how long a read on the pipe blocks, which is as long as some process still holds the
    // write end.
    const auto pipe_end_seen_after = [&](bool restricted) {
        HANDLE read_end, write_end;
        EXPECT_TRUE(CreatePipe(&read_end, &write_end, &sa, 0));
        // Only the write end is left inheritable, so it is the one whose copy in the child is
        // measured.
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        HANDLE process = nullptr;
        if (restricted) {
            process = win::start_hidden(probe, L"probe sleep=6000", nullptr);
        } else {
            // Everything inheritable goes along.
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION info{};
            // CreateProcessW may modify the command line in place, so it needs a writable buffer
            // and not a literal.
            std::wstring line = L"probe sleep=6000";
            if (CreateProcessW(probe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &info)) {
                CloseHandle(info.hThread);
                process = info.hProcess;
            }
        }
        EXPECT_NE(process, nullptr) << GetLastError();
        // This process must give up its own write end, or the read below would wait for ever
        // whatever the child inherited.
        CloseHandle(write_end);
        const auto start = std::chrono::steady_clock::now();
        char byte;
        DWORD n = 0;
        ReadFile(read_end, &byte, 1, &n, nullptr);  // ends when the last write end is gone
        const auto waited = std::chrono::steady_clock::now() - start;
        CloseHandle(read_end);
        // The probe would otherwise sleep on for the rest of its 6 seconds after the measurement.
        TerminateProcess(process, 1);
        CloseHandle(process);
        return waited;
    };
    using namespace std::chrono_literals;
    // The child lives 6 s: an inherited write end holds the pipe open that long.
    EXPECT_GT(pipe_end_seen_after(false), 5s);
    // The unrestricted run above is the control: it shows that an inherited end really delays the
    // read. With start_hidden the read must end well before the child's 6 seconds; the gap between
    // 4 s and 5 s leaves room for slow starts.
    EXPECT_LT(pipe_end_seen_after(true), 4s);
}

TEST(Hostname, RunsTheSystemProgram) {
    const auto out = hostname_program_output();
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->empty());
}

}  // namespace
