/*
 * Holds the operations on the desktop app's shared state. They take the lock in a short inner
 * scope, copy or swap what they need, and leave logging, notifying and the autostart lookup until
 * it is released. Status goes in through set_status, which signals real changes, and comes out as
 * a copy from status_snapshot.
 */
#include "desktop/app_context.hpp"

#include "platform/open_url.hpp"
#include "service/autostart.hpp"
#include "util/log.hpp"

namespace sorvendale {

AppContext::AppContext(std::string panel_key_, std::string config_path_, std::string log_path_,
                       std::string server_, StopToken shutdown_)
    : panel_key(std::move(panel_key_)),
      config_path(std::move(config_path_)),
      log_path(std::move(log_path_)),
      server(std::move(server_)),
      shutdown(std::move(shutdown_)) {}

AppContextPtr make_app_context(std::string panel_key, std::string config_path, std::string log_path,
                               std::string server, StopToken shutdown) {
    return std::make_shared<AppContext>(std::move(panel_key), std::move(config_path), std::move(log_path),
                                        std::move(server), std::move(shutdown));
}

void notify_app_state(AppContext &ctx) { ctx.state_changed.notify(); }

void set_status(AppContext &ctx, std::uint8_t code, const std::string &detail) {
    bool changed = false;
    {
        auto state = lock_app_state(ctx);
        // Compared and stored under one lock, so two callers cannot both judge against the same
        // old value. Repeating the same code and detail neither logs nor notifies.
        changed = state->code != code || state->detail != detail;
        state->code = code;
        state->detail = detail;
    }
    if (!changed) return;
    std::string line = "app: ";
    line += status_label(code);
    line += ' ';
    line += detail;
    log_line(line);
    notify_app_state(ctx);
}

void stop_active_run(AppContext &ctx) {
    // Declared outside the lock's scope, so the run taken out is destroyed only after the lock is
    // released.
    std::optional<ActiveRun> run;
    {
        auto state = lock_app_state(ctx);
        // Taking the run out of the state makes a second call find nothing and do nothing.
        run = std::exchange(state->active_run, std::nullopt);
        if (run) run->token.cancel();  // never waits
    }
}

StatusSnapshot status_snapshot(AppContext &ctx) {
    StatusSnapshot snap;
    {
        // One lock covers these copies, so code, detail and driver belong to the same moment.
        auto state = lock_app_state(ctx);
        snap.code = state->code;
        snap.detail = state->detail;
        snap.driver_status = state->driver_status;
        if (state->active_run) snap.driver_name = std::string(state->active_run->driver.name());
    }
    // The registry read happens outside the lock: it touches the disk.
    snap.autostart = autostart_enabled();
    snap.log_path = ctx.log_path;
    snap.version = SORVENDALE_VERSION;
    return snap;
}

std::string control_page_url(const AppContext &ctx) {
    // The address carries the panel key, so treat it like the key itself and keep it out of the
    // log.
    return "http://127.0.0.1:" + std::to_string(k_control_port) + "/?k=" + ctx.panel_key;
}

void open_url_opt(const std::string &target) {
    if (target.empty()) return;
    (void)platform::open_url(target);
}

Status set_autostart_notify(AppContext &ctx, bool on) {
    Status outcome = set_autostart(on);
    // Notifies after a failure too, so that whoever shows the setting reads its actual value
    // again.
    notify_app_state(ctx);
    return outcome;
}

}  // namespace sorvendale
