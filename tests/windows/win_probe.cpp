// Helper program of the Windows tests. What it does is chosen by SORVENDALE_PROBE_MODE, so
// that its command line is free for the case under test:
//   args     writes "ok" or "error <hex>" and then one line of hex per argument that
//            command_line_args gives, on standard output;
//   console  writes "own" or "shared" (what release_own_console decided) and then the count
//            of processes on its console afterwards, to the file SORVENDALE_PROBE_OUT;
//   nested   starts itself in "console" mode on the same console and waits for it;
//   steps    carries out its arguments in order: out=TEXT and err=TEXT write a line,
//            fill=N writes N bytes on each output, sleep=MS waits, pid=FILE writes its process
//            id, console writes "console=<processes on its console> window=<0|1>", stdin writes
//            "stdin=<file type>:<bytes read>", exit=N ends with that code;
//   handle   writes "open" or "closed": whether the handle value SORVENDALE_PROBE_HANDLE names an
//            open handle in this process;
//   exe      writes "ok <exe_path>" or "error <text>" on standard output;
//   service  runs the `service` command with its arguments, HKEY_CURRENT_USER turned to the key
//            SORVENDALE_PROBE_HKCU names, and writes "ok <hex output>" or "error <hex text>";
//            what it starts runs in "record" mode;
//   runner   writes its process id to the file SORVENDALE_PROBE_OUT, then runs itself in
//            "steps" mode with its arguments through the command runner and waits for it;
//   record   appends its arguments, each in [], and "console=<processes on its console>" as one
//            line of UTF-8 to the file SORVENDALE_PROBE_OUT (standing in for a started program).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/command_runner.hpp"
#include "platform/cmdline.hpp"
#include "platform/console.hpp"
#include "platform/win_util.hpp"
#include "service/autostart.hpp"
#include "service/service.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

using namespace sorvendale;

namespace {

std::wstring env(const wchar_t *name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

void write_to(DWORD which, const std::string &text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void write_stdout(const std::string &text) { write_to(STD_OUTPUT_HANDLE, text); }

bool write_file(const std::wstring &path, const std::string &text, bool append) {
    HANDLE file = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok;
}

DWORD console_processes() {
    DWORD ids[8];
    return GetConsoleProcessList(ids, 8);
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
    const std::string text =
        std::string(own ? "own" : "shared") + " " + std::to_string(console_processes()) + "\n";
    return write_file(env(L"SORVENDALE_PROBE_OUT"), text, false) ? 0 : 3;
}

int steps_mode() {
    auto args = platform::command_line_args(0, nullptr);
    if (!args) return 3;
    for (std::size_t i = 1; i < args->size(); ++i) {
        const std::string &step = (*args)[i];
        const auto eq = step.find('=');
        const std::string name = step.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : step.substr(eq + 1);
        if (name == "out") {
            write_to(STD_OUTPUT_HANDLE, value + "\n");
        } else if (name == "err") {
            write_to(STD_ERROR_HANDLE, value + "\n");
        } else if (name == "fill") {
            const std::size_t n = std::stoul(value);
            write_to(STD_OUTPUT_HANDLE, std::string(n, 'o'));
            write_to(STD_ERROR_HANDLE, std::string(n, 'e'));
        } else if (name == "sleep") {
            Sleep(static_cast<DWORD>(std::stoul(value)));
        } else if (name == "pid") {
            if (!write_file(platform::win::widen(value), std::to_string(GetCurrentProcessId()), false))
                return 3;
        } else if (name == "console") {
            write_stdout("console=" + std::to_string(console_processes()) +
                         " window=" + (GetConsoleWindow() != nullptr ? "1" : "0") + "\n");
        } else if (name == "stdin") {
            char buffer[64];
            DWORD n = 0;
            HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
            if (!ReadFile(in, buffer, sizeof buffer, &n, nullptr)) n = 0;
            write_stdout("stdin=" + std::to_string(GetFileType(in)) + ":" + std::to_string(n) + "\n");
        } else if (name == "exit") {
            return static_cast<int>(std::stoul(value));
        }
    }
    return 0;
}

int handle_mode() {
    const auto value = static_cast<std::uintptr_t>(
        std::stoull(platform::win::narrow(env(L"SORVENDALE_PROBE_HANDLE")).value_or("0")));
    DWORD flags = 0;
    write_stdout(GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? "open" : "closed");
    return 0;
}

int exe_mode() {
    auto exe = exe_path();
    write_stdout(exe ? "ok " + *exe : "error " + exe.error());
    return 0;
}

int service_mode() {
    HKEY scratch = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, env(L"SORVENDALE_PROBE_HKCU").c_str(), 0, KEY_ALL_ACCESS,
                      &scratch) != ERROR_SUCCESS ||
        RegOverridePredefKey(HKEY_CURRENT_USER, scratch) != ERROR_SUCCESS)
        return 3;
    SetEnvironmentVariableW(L"SORVENDALE_PROBE_MODE", L"record");
    auto args = platform::command_line_args(0, nullptr);
    if (!args) return 3;
    auto io = runtime();
    auto r = run_to_completion(
        *io,
        service_command(system_service_host(), std::vector<std::string>(args->begin() + 1, args->end())));
    write_stdout(r ? "ok " + hex_lower(*r) : "error " + hex_lower(r.error()));
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(scratch);
    return 0;
}

int record_mode() {
    auto args = platform::command_line_args(0, nullptr);
    if (!args) return 3;
    std::string line;
    for (const auto &arg : *args) line += "[" + arg + "]";
    line += " console=" + std::to_string(console_processes()) + "\n";
    return write_file(env(L"SORVENDALE_PROBE_OUT"), line, true) ? 0 : 3;
}

int runner_mode() {
    if (!write_file(env(L"SORVENDALE_PROBE_OUT"), std::to_string(GetCurrentProcessId()), false)) return 3;
    auto args = platform::command_line_args(0, nullptr);
    if (!args) return 3;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    SetEnvironmentVariableW(L"SORVENDALE_PROBE_MODE", L"steps");
    auto self_utf8 = platform::win::narrow(self);
    if (!self_utf8) return 3;
    auto io = runtime();
    auto r = run_to_completion(
        *io,
        system_runner()->run_program(*self_utf8, std::vector<std::string>(args->begin() + 1, args->end())));
    write_stdout(r ? *r : r.error());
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
    if (mode == L"steps") return steps_mode();
    if (mode == L"record") return record_mode();
    if (mode == L"handle") return handle_mode();
    if (mode == L"exe") return exe_mode();
    if (mode == L"service") return service_mode();
    if (mode == L"runner") return runner_mode();
    std::fputs(
        "win_probe: set SORVENDALE_PROBE_MODE to args, console, nested, steps, handle, exe, service, "
        "runner or record\n",
        stderr);
    return 2;
}
