// Helper program of the Windows tests. What it does is chosen by SORVENDALE_PROBE_MODE, so
// that its command line is free for the case under test:
//   args     writes "ok" or "error <hex>" and then one line of hex per argument that
//            command_line_args gives, on standard output;
//   console  writes "own" or "shared" (what release_own_console decided) and then the count
//            of processes on its console afterwards, to the file SORVENDALE_PROBE_OUT;
//   nested   starts itself in "console" mode on the same console and waits for it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/cmdline.hpp"
#include "platform/console.hpp"
#include "platform/win_util.hpp"
#include "util/text.hpp"

using namespace sorvendale;

namespace {

std::wstring env(const wchar_t *name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

void write_stdout(const std::string &text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int args_mode() {
    auto args = platform::command_line_args(0, nullptr);
    if (!args) {
        write_stdout("error " + hex_lower(args.error()) + "\n");
        return 0;
    }
    std::string out = "ok\n";
    for (const auto &arg : *args) out += hex_lower(arg) + "\n";
    write_stdout(out);
    return 0;
}

int console_mode() {
    const bool own = platform::release_own_console();
    DWORD ids[4];
    const DWORD after = GetConsoleProcessList(ids, 4);
    const std::string text = std::string(own ? "own" : "shared") + " " + std::to_string(after) + "\n";
    HANDLE file = CreateFileW(env(L"SORVENDALE_PROBE_OUT").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}

int nested_mode() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    SetEnvironmentVariableW(L"SORVENDALE_PROBE_MODE", L"console");
    std::wstring line;
    platform::win::append_argument(line, self);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 3;
    WaitForSingleObject(process.hProcess, 30000);
    DWORD code = 3;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}  // namespace

int main() {
    const std::wstring mode = env(L"SORVENDALE_PROBE_MODE");
    if (mode == L"args") return args_mode();
    if (mode == L"console") return console_mode();
    if (mode == L"nested") return nested_mode();
    std::fputs("win_probe: set SORVENDALE_PROBE_MODE to args, console or nested\n", stderr);
    return 2;
}
