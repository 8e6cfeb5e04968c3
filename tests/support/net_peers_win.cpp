// The peer programs of the network fixtures under Wine: programs of the build machine, which
// Wine runs when it is asked to start one. It gives no handle to such a process, so each start
// is a shell script that leaves the results (exit status, outputs, process id) in files.
#include <windows.h>
#include <winsock2.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/win_util.hpp"
#include "support/devserver.hpp"
#include "support/host_shell_win.hpp"
#include "support/net_peers.hpp"

namespace sorvendale::testing {

std::string shell_quote(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

namespace {

using namespace std::chrono_literals;

std::string shell_words(const std::vector<std::string> &argv) {
    std::string out;
    for (const auto &arg : argv) out += (out.empty() ? "" : " ") + shell_quote(arg);
    return out;
}

// The programs of the build machine are found on its own PATH, not on the Windows one.
std::string host_search_path() {
    const char *path = std::getenv("SORVENDALE_HOST_PATH");
    return path && *path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
}

struct ScriptResult {
    int status = -1;  // -1 when it did not end within the limit
    std::string out, err;
};

// Runs `body` with /bin/sh of the build machine and waits for its end.
ScriptResult run_host_script(const std::string &body, std::chrono::milliseconds limit = 60s) {
    TempDir dir;
    const std::string base = peer_path(dir.path());
    write_file(dir / "run.sh",
               "PATH=" + shell_quote(host_search_path()) + "; export PATH\n( " + body + "\n) </dev/null >" +
                   shell_quote(base + "/out") + " 2>" + shell_quote(base + "/err") + "\necho $? >" +
                   shell_quote(base + "/status.new") + "\nmv " + shell_quote(base + "/status.new") + " " +
                   shell_quote(base + "/status") + "\n");
    // Through Wine's start.exe: a program of the build machine started from the test's own process
    // has been seen to leave one of the test's handles invalid (its I/O completion port).
    wchar_t system_dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    const std::wstring cmd = std::wstring(system_dir, n) + L"\\start.exe";
    std::wstring line = L"start.exe /unix /bin/sh " + platform::win::widen(base + "/run.sh");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info)) {
        throw std::runtime_error("cannot start /bin/sh of the build machine");
    }
    WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count()));
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(dir / "status")) {
        if (std::chrono::steady_clock::now() >= end) return {};
        std::this_thread::sleep_for(5ms);
    }
    return {std::stoi(read_file(dir / "status")), read_file(dir / "out"), read_file(dir / "err")};
}

// Whether the process exists and is not a zombie.
std::string alive_function() {
    return "alive() { [ -r /proc/$1/stat ] && [ \"$(sed 's/.*) //' /proc/$1/stat | cut -c1)\" != Z ]; }\n";
}

}  // namespace

std::string peer_path(const std::filesystem::path &path) {
    using Convert = char *(CDECL *)(const wchar_t *);
    static const auto convert = reinterpret_cast<Convert>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (convert == nullptr) throw std::runtime_error("the peer programs need Wine");
    char *unix_path = convert(std::filesystem::absolute(path).wstring().c_str());
    if (unix_path == nullptr) throw std::runtime_error("no host path for " + path.string());
    std::string out = unix_path;
    HeapFree(GetProcessHeap(), 0, unix_path);
    return out;
}

ProcessResult run_peer_program(const std::vector<std::string> &argv) {
    const ScriptResult r = run_host_script("exec " + shell_words(argv));
    return {r.status, r.out, r.err};
}

// Under Wine the resolver is the build machine's, and so is its hosts file.
std::filesystem::path hosts_file_path() {
    using Convert = wchar_t *(CDECL *)(const char *);
    static const auto convert = reinterpret_cast<Convert>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name"));
    if (convert != nullptr) {
        if (wchar_t *dos_path = convert("/etc/hosts")) {
            std::filesystem::path out(dos_path);
            HeapFree(GetProcessHeap(), 0, dos_path);
            return out;
        }
    }
    wchar_t root[MAX_PATH];
    const UINT n = GetSystemDirectoryW(root, MAX_PATH);
    return std::filesystem::path(std::wstring(root, n)) / "drivers" / "etc" / "hosts";
}

void set_socket_timeouts(boost::asio::ip::tcp::socket::native_handle_type socket) {
    const DWORD ms = 10000;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv, const std::filesystem::path &log) {
    const ScriptResult r =
        run_host_script(shell_words(argv) + " >" + shell_quote(peer_path(log)) + " 2>&1 &\necho $!", 30s);
    if (r.status != 0) throw std::runtime_error("cannot start " + argv.at(0) + ": " + r.err);
    pid_ = std::stoi(r.out);
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ <= 0) return;
    const std::string pid = std::to_string(pid_);
    run_host_script(alive_function() + "kill " + pid + " 2>/dev/null\ni=0\nwhile alive " + pid +
                    "; do\n  i=$((i + 1))\n  if [ $i -gt 200 ]; then kill -9 " + pid +
                    "; break; fi\n  sleep 0.01\ndone");
}

bool BackgroundProcess::running() {
    return run_host_script(alive_function() + "alive " + std::to_string(pid_)).status == 0;
}

}  // namespace sorvendale::testing
