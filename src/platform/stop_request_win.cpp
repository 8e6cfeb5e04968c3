#include "platform/stop_request_win.hpp"

#include <windows.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/system/system_error.hpp>
#include <mutex>
#include <vector>

#include "platform/stop_request.hpp"

namespace sorvendale::platform {
namespace {

namespace asio = boost::asio;

// Longer than Windows waits after a close (5 s) or at sign-out and shutdown; the process
// normally exits well before.
constexpr DWORD k_hold_ms = 20000;

// The events of the waits under way. Never destroyed: the handler may run while the process
// exits.
struct Waiters {
    std::mutex mutex;
    std::vector<HANDLE> events;
    bool installed = false;
};

Waiters &waiters() {
    static Waiters *w = new Waiters;
    return *w;
}

boost::system::system_error last_error(const char *what) {
    return boost::system::system_error(
        boost::system::error_code(static_cast<int>(::GetLastError()), boost::system::system_category()),
        what);
}

// Takes the event out of the list before its handle is closed.
class Registration {
public:
    explicit Registration(HANDLE event) : event_(event) {
        Waiters &w = waiters();
        const std::lock_guard lock(w.mutex);
        w.events.push_back(event_);
    }
    ~Registration() {
        Waiters &w = waiters();
        const std::lock_guard lock(w.mutex);
        w.events.erase(std::remove(w.events.begin(), w.events.end(), event_), w.events.end());
    }
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;

private:
    HANDLE event_;
};

}  // namespace

BOOL WINAPI console_stop_handler(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    {
        Waiters &w = waiters();
        const std::lock_guard lock(w.mutex);
        for (HANDLE e : w.events) ::SetEvent(e);
    }
    if (event == CTRL_C_EVENT) return TRUE;
    // Returning lets Windows end the process at once: the orderly stop runs on the program's
    // own threads meanwhile, and its exit ends this thread too.
    ::Sleep(k_hold_ms);
    return FALSE;
}

asio::awaitable<void> next_stop_request() {
    {
        Waiters &w = waiters();
        const std::lock_guard lock(w.mutex);
        if (!w.installed) {
            if (!::SetConsoleCtrlHandler(console_stop_handler, TRUE))
                throw last_error("SetConsoleCtrlHandler");
            w.installed = true;
        }
    }
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) throw last_error("CreateEventW");
    asio::windows::object_handle signalled(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    signalled.assign(event, ec);
    if (ec) {
        ::CloseHandle(event);
        throw boost::system::system_error(ec, "object_handle");
    }
    const Registration registered(event);
    co_await signalled.async_wait(asio::use_awaitable);
}

}  // namespace sorvendale::platform
