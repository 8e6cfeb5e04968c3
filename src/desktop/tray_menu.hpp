#pragma once
// The tray menu's items and the table that maps a clicked item to its action.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sorvendale {

enum class TrayAction : std::uint8_t {
    OpenControlPage = 0,
    OpenApprovals = 1,
    ToggleAutostart = 2,
    ShowLog = 3,
    Quit = 4,
};

struct TrayMenuEntry {
    std::string_view id;  // the menu item's identifier
    TrayAction action;
};

// The five action items in the order of TrayAction. The "Show log" entry stays in the table
// when its item is not in the menu; it then never matches.
using TrayMenuTable = std::array<TrayMenuEntry, 5>;
const TrayMenuTable &tray_menu_table();

// The identifier of the status line, the one item that is not an action.
inline constexpr std::string_view tray_status_item_id = "status";

struct TrayMenuItem {
    enum class Kind : std::uint8_t { Text, Check, Separator };
    Kind kind = Kind::Text;
    std::string_view id;  // "" for a separator
    std::string_view text;
    bool enabled = true;  // state when made; the first refresh sets the changing ones
};

// The menu top to bottom; "Show log" only with a log file.
std::vector<TrayMenuItem> tray_menu_layout(bool with_log);

}  // namespace sorvendale
