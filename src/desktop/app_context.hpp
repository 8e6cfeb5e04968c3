#pragma once
// The shared record of app mode, the desktop status behind its mutex, and the small operations
// the worker, the tray and the control page share. Every operation here may be called from
// any thread; none holds the state lock across a wait, a log write or a notification.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge_state/bridge_state.hpp"
#include "desktop/app_status.hpp"
#include "desktop/change_signal.hpp"
#include "desktop/serial_gate.hpp"
#include "driver/driver.hpp"
#include "util/result.hpp"
#include "util/stop_token.hpp"

namespace sorvendale {

inline constexpr unsigned short k_control_port = 47301;

// The bridge run the app currently owns.
struct ActiveRun {
    Driver driver;                // its kind names the driver on the control page
    BridgeStatePtr bridge_state;  // its sender slot tells whether a session is ready
    StopToken token;              // cancelling it stops the run
    std::uint64_t generation = 0;
};

struct AppState {
    std::uint8_t code = status_code(AppStatus::Starting);
    std::string detail;
    std::optional<std::string> driver_status;  // the last readiness error
    std::optional<ActiveRun> active_run;
    std::uint64_t generation = 0;  // runs recorded so far; never reset
};

struct AppContext {
    AppContext(std::string panel_key, std::string config_path, std::string log_path, std::string server,
               StopToken shutdown);

    const std::string panel_key;
    const std::string config_path;
    const std::string log_path;  // "" when no log file is open
    const std::string server;
    ChangeSignal state_changed;
    const StopToken shutdown;

    std::mutex state_mutex;
    AppState state;

    // start_bridge_run lets one caller through at a time, so that overlapping starts (the
    // supervisor's retry and a form of the control page) never leave two runs going.
    SerialGate start_gate;
};

using AppContextPtr = std::shared_ptr<AppContext>;

AppContextPtr make_app_context(std::string panel_key, std::string config_path, std::string log_path,
                               std::string server, StopToken shutdown);

// Exclusive access to the AppState; a holder that threw does not block later holders.
class AppStateLock {
public:
    explicit AppStateLock(AppContext &ctx) : lock_(ctx.state_mutex), state_(ctx.state) {}
    AppState &operator*() { return state_; }
    AppState *operator->() { return &state_; }

private:
    std::unique_lock<std::mutex> lock_;
    AppState &state_;
};

inline AppStateLock lock_app_state(AppContext &ctx) { return AppStateLock(ctx); }

// Adds one to the change counter and wakes every receiver. Never called with the state lock held.
void notify_app_state(AppContext &ctx);

// Stores the code and detail; on a real change logs "app: {label} {detail}" and notifies.
void set_status(AppContext &ctx, std::uint8_t code, const std::string &detail);
inline void set_status(AppContext &ctx, AppStatus status, const std::string &detail) {
    set_status(ctx, status_code(status), detail);
}

// Takes the recorded run out and cancels it; its watcher then reports nothing.
void stop_active_run(AppContext &ctx);

StatusSnapshot status_snapshot(AppContext &ctx);

// "http://127.0.0.1:47301/?k={panel_key}"
std::string control_page_url(const AppContext &ctx);

// Opens the text with the desktop's handler unless it is empty; the outcome is ignored.
void open_url_opt(const std::string &target);

// Switches start at sign-in, then notifies whatever the outcome; gives set_autostart's outcome.
Status set_autostart_notify(AppContext &ctx, bool on);

}  // namespace sorvendale
