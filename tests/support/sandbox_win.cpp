// The parts of the shared fixtures that the Windows tests use, on the Win32 API.
#include <windows.h>

#include <stdexcept>

#include "platform/win_util.hpp"
#include "support/sandbox.hpp"
#include "support/win_process.hpp"

namespace sorvendale::testing {
namespace {

std::optional<std::wstring> get_env(const std::wstring &name) {
    // A length of 0 can mean an unset or an empty variable; only the last error tells them apart,
    // so a stale one is cleared first.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();
    }
    std::wstring value(n, L'\0');
    // The first call counted the terminating zero, the second does not: for "abc" `n` is 4 and the
    // final size 3.
    value.resize(GetEnvironmentVariableW(name.c_str(), value.data(), n));
    return value;
}

void set_env(const std::wstring &name, const std::optional<std::wstring> &value) {
    // A null value deletes the variable.
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    const std::wstring wname = platform::win::widen(name_);
    if (auto old = get_env(wname)) old_ = platform::win::narrow(*old).value_or("");
    set_env(wname, value ? std::optional(platform::win::widen(*value)) : std::nullopt);
}

ScopedEnv::~ScopedEnv() {
    set_env(platform::win::widen(name_), old_ ? std::optional(platform::win::widen(*old_)) : std::nullopt);
}

// Windows runs no shell scripts; the file is there for tests that only look for it.
void write_script(const std::filesystem::path &path, const std::string &body) { write_file(path, body); }

// The changes are made to this process's own environment, which the child inherits. `env` holds
// them until run_raw has returned, and its destruction then restores the old values.
ProcessResult run_process_sync(const std::vector<std::string> &argv, const ProcessOptions &opts) {
    std::wstring line;
    for (const auto &arg : argv) platform::win::append_argument(line, platform::win::widen(arg));
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto &[name, value] : opts.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    const RawRun run = run_raw(platform::win::widen(argv.at(0)), line, opts.timeout);
    return {run.exit_code, run.out, run.err};
}

std::filesystem::path own_directory() {
    // 32768 units cover the longest path Windows allows; the returned length then trims the
    // buffer. The null module stands for the running executable.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path();
}

namespace {

// Reads a pipe to its end on a thread of its own, so that neither pipe can fill up and stall
// the child.
class PipeReader {
public:
    // Takes over the pipe handle. The thread works on `this`, so the object must stay in place
    // until finish() has returned.
    explicit PipeReader(HANDLE pipe) : pipe_(pipe) {
        thread_ = CreateThread(nullptr, 0, &PipeReader::run, this, 0, nullptr);
    }
    ~PipeReader() { finish(); }
    // Waits for the thread before touching `text_`, which the thread fills without a lock. The
    // cleared handle lets the destructor call this again after an explicit call without closing
    // anything twice.
    std::string finish() {
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            thread_ = nullptr;
            CloseHandle(pipe_);
        }
        return text_;
    }

private:
    static DWORD WINAPI run(void *self) {
        auto *reader = static_cast<PipeReader *>(self);
        char buffer[4096];
        DWORD n = 0;
        // When the last write handle of the pipe is closed, ReadFile fails and the loop ends.
        while (ReadFile(reader->pipe_, buffer, sizeof buffer, &n, nullptr) && n > 0)
            reader->text_.append(buffer, n);
        return 0;
    }
    HANDLE pipe_;
    HANDLE thread_ = nullptr;
    std::string text_;
};

}  // namespace

RawRun run_raw(const std::wstring &application, std::wstring command_line,
               std::chrono::milliseconds timeout) {
    // Makes the pipe handles inheritable, as the child's standard handles must be.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read, &out_write, &sa, 0) || !CreatePipe(&err_read, &err_write, &sa, 0))
        throw std::runtime_error("CreatePipe failed");
    // The read ends stay with this process; the child should get only the write ends.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_device = platform::win::open_null_device();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    // The null environment gives the child this process's current variables, which is how the
    // changes of run_process_sync reach it.
    const BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    // Saved at once, because the CloseHandle calls below may overwrite the last error.
    const DWORD start_error = GetLastError();
    // This process's copies of the write ends must go before reading; as long as one stayed open,
    // the readers would never see the end of their pipes.
    CloseHandle(out_write);
    CloseHandle(err_write);
    CloseHandle(null_device);
    // Made even when the start failed: the readers then meet the end at once, and their
    // destructors close the read handles.
    PipeReader out(out_read), err(err_read);
    RawRun run;
    if (!started) {
        run.err = "CreateProcessW failed: " + std::to_string(start_error);
        return run;
    }
    CloseHandle(process.hThread);
    // On a timeout the process is terminated and waited for, and `exit_code` keeps its initial
    // value; the output written until then is still returned.
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        run.exit_code = static_cast<int>(code);
    }
    CloseHandle(process.hProcess);
    run.out = out.finish();
    run.err = err.finish();
    return run;
}

}  // namespace sorvendale::testing
