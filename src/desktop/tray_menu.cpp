/*
 * Holds the table of actions and builds the menu's layout from it, so that the identifier of a
 * drawn item is the one later looked up on a click.
 */
#include "desktop/tray_menu.hpp"

#include "desktop/app_status.hpp"

namespace sorvendale {

const TrayMenuTable &tray_menu_table() {
    // The entries must keep the enum's order, because callers use the action's value as the index:
    // ShowLog is 3, and entry 3 is "show-log".
    static const TrayMenuTable table = {{
        {"open-control-page", TrayAction::OpenControlPage},
        {"open-approvals", TrayAction::OpenApprovals},
        {"toggle-autostart", TrayAction::ToggleAutostart},
        {"show-log", TrayAction::ShowLog},
        {"quit", TrayAction::Quit},
    }};
    return table;
}

// Gives nine items with the log and eight without; separators count, so Quit is at index 8 or 7.
std::vector<TrayMenuItem> tray_menu_layout(bool with_log) {
    using Kind = TrayMenuItem::Kind;
    const auto &t = tray_menu_table();
    const auto id = [&](TrayAction a) { return t[static_cast<std::size_t>(a)].id; };
    std::vector<TrayMenuItem> items = {
        {Kind::Text, tray_status_item_id, status_label(status_code(AppStatus::Starting)), false},
        {Kind::Separator, {}, {}, true},
        {Kind::Text, id(TrayAction::OpenControlPage), "Open Sorvendale Bridge", true},
        {Kind::Text, id(TrayAction::OpenApprovals), "Open approvals in the dashboard", false},
        {Kind::Separator, {}, {}, true},
        {Kind::Check, id(TrayAction::ToggleAutostart), "Start when I sign in", true},
    };
    if (with_log) items.push_back({Kind::Text, id(TrayAction::ShowLog), "Show log", true});
    items.push_back({Kind::Separator, {}, {}, true});
    items.push_back({Kind::Text, id(TrayAction::Quit), "Quit", true});
    return items;
}

}  // namespace sorvendale
