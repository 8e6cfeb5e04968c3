#include <windows.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <memory>
#include <optional>
#include <tuple>

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/read_pipe.hpp"
#include "platform/search_path.hpp"
#include "platform/win_util.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(Handle &&other) noexcept : h_(other.release()) {}
    Handle &operator=(Handle &&other) noexcept {
        if (this != &other) {
            reset();
            h_ = other.release();
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset() {
        if (h_ != nullptr) ::CloseHandle(h_);
        h_ = nullptr;
    }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_ = nullptr;
};

// Sets or clears the job's kill-on-close limit; false when Windows refuses.
bool kill_on_job_close(HANDLE job, bool on) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = on ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
    return ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// The started child inside its own job object. Until it is marked finished, dropping this
// terminates the job (the program and whatever it started) at once; and the job is killed when
// its last handle closes, so that the program dies with this process however it ends.
class Child {
public:
    Child(Handle process, Handle job) : process_(std::move(process)), job_(std::move(job)) {}
    Child(Child &&) = default;
    Child &operator=(Child &&) = default;
    ~Child() {
        if (finished_ || !process_) return;
        if (job_) ::TerminateJobObject(job_.get(), 1);
        ::TerminateProcess(process_.get(), 1);
    }
    HANDLE process() const { return process_.get(); }
    // The program has exited: what it left running on purpose is not killed with the job.
    void finished() {
        finished_ = true;
        if (job_) kill_on_job_close(job_.get(), false);
    }

private:
    Handle process_;
    Handle job_;
    bool finished_ = false;
};

struct Started {
    std::unique_ptr<Child> child;
    Handle out;
    Handle err;
    Handle exit_waiter;  // a second handle of the process, for the runtime to wait on
};

// 0 or a Win32 error. The read end is overlapped (the runtime reads it through the I/O
// completion port); the write end is inheritable, for the child.
DWORD make_pipe(Handle &read_end, Handle &write_end) {
    static std::atomic<unsigned long> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\sorvendale-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter) + L"-" +
                              platform::win::widen(hex_lower(random_bytes(8)));
    read_end = Handle(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0,
        nullptr));
    if (!read_end) return ::GetLastError();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    write_end = Handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!write_end) return ::GetLastError();
    return 0;
}

bool is_file(const std::wstring &path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring directory_of_this_program() {
    std::wstring path(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring system_directory(UINT (*get)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = get(buffer, MAX_PATH + 1);
    return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(buffer, n);
}

UINT get_system_directory(LPWSTR buffer, UINT size) { return ::GetSystemDirectoryW(buffer, size); }
UINT get_windows_directory(LPWSTR buffer, UINT size) { return ::GetWindowsDirectoryW(buffer, size); }

// A bare name is looked up in this program's directory, the system directories and PATH, with
// ".exe" added when it has no extension, never in the working directory (where anyone who can
// write a file there could stand in for the program).
std::optional<std::wstring> resolve_program(const std::wstring &program) {
    if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
    std::wstring name = program;
    if (name.find(L'.') == std::wstring::npos) name += L".exe";
    std::vector<std::wstring> dirs{directory_of_this_program(), system_directory(get_system_directory),
                                   system_directory(get_windows_directory)};
    if (const auto path = search_path_variable()) {
        for (const std::string &entry : split_search_path_windows(*path))
            dirs.push_back(platform::win::widen(entry));
    }
    for (const std::wstring &dir : dirs) {
        if (dir.empty()) continue;
        std::wstring candidate = dir;
        if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
        candidate += name;
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

class AttributeList {
public:
    // 0 or a Win32 error.
    DWORD init(HANDLE *handles, std::size_t count) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<unsigned char[]>(size);
        auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return ::GetLastError();
        list_ = list;
        // Only these three are inherited, even while other threads start programs of their own.
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                         count * sizeof(HANDLE), nullptr, nullptr))
            return ::GetLastError();
        return 0;
    }
    ~AttributeList() {
        if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::unique_ptr<unsigned char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

Result<Started> start_child(const std::string &program, const std::vector<std::string> &args) {
    const std::wstring wide_program = platform::win::widen(program);
    if (wide_program.find(L'"') != std::wstring::npos)
        return fail(platform::os_error_text(ERROR_INVALID_NAME));
    const auto application = resolve_program(wide_program);
    if (!application) return fail(platform::os_error_text(ERROR_FILE_NOT_FOUND));
    std::wstring line = L"\"" + wide_program + L"\"";
    for (const auto &a : args) platform::win::append_argument(line, platform::win::widen(a));

    Started started;
    Handle out_write, err_write;
    if (DWORD e = make_pipe(started.out, out_write))
        return fail(platform::os_error_text(static_cast<int>(e)));
    if (DWORD e = make_pipe(started.err, err_write))
        return fail(platform::os_error_text(static_cast<int>(e)));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr));
    if (!null_input) return fail(platform::os_error_text(static_cast<int>(::GetLastError())));

    HANDLE inherited[3] = {null_input.get(), out_write.get(), err_write.get()};
    AttributeList attributes;
    if (DWORD e = attributes.init(inherited, 3)) return fail(platform::os_error_text(static_cast<int>(e)));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    startup.lpAttributeList = attributes.get();

    // Suspended until it is in its job, so nothing it starts can escape the kill.
    const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(application->c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                          &startup.StartupInfo, &info))
        return fail(platform::os_error_text(static_cast<int>(::GetLastError())));
    Handle process(info.hProcess), thread(info.hThread);
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (job) kill_on_job_close(job.get(), true);
    if (job && !::AssignProcessToJobObject(job.get(), process.get())) job.reset();

    HANDLE waiter = nullptr;
    const bool duplicated = ::DuplicateHandle(::GetCurrentProcess(), process.get(), ::GetCurrentProcess(),
                                              &waiter, SYNCHRONIZE, FALSE, 0);
    const DWORD duplicate_error = duplicated ? 0 : ::GetLastError();
    started.exit_waiter = Handle(waiter);
    started.child = std::make_unique<Child>(std::move(process), std::move(job));
    if (!duplicated) return fail(platform::os_error_text(static_cast<int>(duplicate_error)));
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1))
        return fail(platform::os_error_text(static_cast<int>(::GetLastError())));
    return started;
}

template <class Stream>
error_code adopt(Stream &stream, Handle &handle) {
    error_code ec;
    stream.assign(handle.get(), ec);
    if (!ec) handle.release();
    return ec;
}

// The wait on a process handle has no per-operation cancellation of its own: cancelling the
// handle stands in for it.
asio::awaitable<error_code> wait_exited(asio::windows::object_handle &process) {
    asio::cancellation_slot slot = (co_await asio::this_coro::cancellation_state).slot();
    if (slot.is_connected()) {
        slot.assign([&process](asio::cancellation_type) {
            error_code ignored;
            process.cancel(ignored);
        });
    }
    auto [ec] = co_await process.async_wait(use_tuple);
    if (slot.is_connected()) slot.clear();
    co_return ec;
}

}  // namespace

asio::awaitable<Result<ChildOutput>> run_child_process(std::string program, std::vector<std::string> args) {
    using namespace asio::experimental::awaitable_operators;
    auto started = start_child(program, args);
    if (!started) co_return started.failure();
    Child &child = *started->child;

    auto executor = co_await asio::this_coro::executor;
    asio::windows::stream_handle out(executor), err(executor);
    asio::windows::object_handle exited(executor);
    if (auto ec = adopt(out, started->out)) co_return fail(platform::os_error_text(ec.value()));
    if (auto ec = adopt(err, started->err)) co_return fail(platform::os_error_text(ec.value()));
    if (auto ec = adopt(exited, started->exit_waiter)) co_return fail(platform::os_error_text(ec.value()));
    ChildOutput output;
    auto [out_ec, err_ec, exit_ec] = co_await (read_pipe_to_end(out, output.out) &&
                                               read_pipe_to_end(err, output.err) && wait_exited(exited));
    // When cancelled, the result is discarded and `child` terminates the program on the way out.
    for (const error_code &ec : {out_ec, err_ec, exit_ec}) {
        if (ec) co_return fail(platform::os_error_text(ec.value()));
    }

    DWORD code = 0;
    if (!::GetExitCodeProcess(child.process(), &code))
        co_return fail(platform::os_error_text(static_cast<int>(::GetLastError())));
    child.finished();
    output.exit_code = static_cast<std::int32_t>(code);
    co_return output;
}

}  // namespace sorvendale
