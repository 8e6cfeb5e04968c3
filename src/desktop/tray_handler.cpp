/*
 * Turns loop events into calls on the model and the view. The start event tries to build the icon
 * and draws the first state; later a Refresh redraws, a Menu event runs the matching action and
 * redraws, and a Quit removes the icon and ends the loop. A redraw takes its values from a single
 * snapshot, so text, check mark and image agree with each other.
 */
#include "desktop/tray_handler.hpp"

#include <string>

#include "desktop/app_urls.hpp"
#include "util/log.hpp"

namespace sorvendale {

void refresh_tray(TrayModel &model, TrayView &view) {
    const StatusSnapshot snap = model.snapshot();
    const std::string_view label = status_label(snap.code);
    view.set_status_text(label);
    view.set_approvals_enabled(snap.code != status_code(AppStatus::NotPaired));
    view.set_autostart_checked(snap.autostart);
    // Without an icon the menu items above are still updated; only the image and the tooltip are
    // skipped.
    if (!view.has_icon()) return;
    view.set_icon(snap.code == status_code(AppStatus::Connected));
    std::string tooltip = "Sorvendale Bridge: ";
    tooltip += label;
    view.set_tooltip(tooltip);
}

void run_tray_action(TrayModel &model, TrayAction action) {
    switch (action) {
        case TrayAction::OpenControlPage:
            model.open_url(model.control_page_url());
            break;
        case TrayAction::OpenApprovals:
            model.open_url(dashboard_url(model.server(), "/approvals"));
            break;
        case TrayAction::ToggleAutostart: {
            const bool on = model.snapshot().autostart;
            if (Status r = model.set_autostart(!on); !r) log_line("app: start at sign-in: " + r.error());
            break;
        }
        case TrayAction::ShowLog:
            model.open_url(model.log_path());
            break;
        case TrayAction::Quit:
            // This only asks the app to stop; the icon stays until a Quit event is handled.
            model.quit();
            break;
    }
}

namespace {

LoopControl handle_user_event(TrayHandler &h, const UserEvent &event) {
    switch (event.kind) {
        case UserEvent::Kind::Refresh:
            refresh_tray(h.model, h.view);
            break;
        case UserEvent::Kind::Menu:
            for (const auto &entry : h.table) {
                // An identifier that is not in the table runs nothing and causes no redraw.
                if (entry.id != event.menu_id) continue;
                run_tray_action(h.model, entry.action);
                // Redraws after a failed toggle too, so the check mark follows the snapshot and
                // not the click.
                refresh_tray(h.model, h.view);
                break;
            }
            break;
        case UserEvent::Kind::Quit:
            h.view.drop_icon();
            return LoopControl::Exit;
    }
    return LoopControl::Wait;
}

}  // namespace

LoopControl tray_event_handler(TrayHandler &handler, const TrayLoopEvent &event) {
    if (const auto *user = std::get_if<UserEvent>(&event)) return handle_user_event(handler, *user);
    if (!handler.view.build_icon()) log_line("app: no tray icon");
    refresh_tray(handler.model, handler.view);
    return LoopControl::Wait;
}

}  // namespace sorvendale
