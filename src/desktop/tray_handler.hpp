#pragma once
// What the tray's loop does with each event: the menu actions, the redraw from a status
// snapshot, and the icon's life. Free of any toolkit so that it runs without a display.

#include <cstdint>
#include <string_view>
#include <variant>

#include "desktop/tray_events.hpp"
#include "desktop/tray_menu.hpp"
#include "desktop/tray_model.hpp"

namespace sorvendale {

// The menu items that change and the optional tray icon, as drawn by the toolkit.
class TrayView {
public:
    virtual ~TrayView() = default;
    virtual void set_status_text(std::string_view text) = 0;
    virtual void set_approvals_enabled(bool enabled) = 0;
    virtual void set_autostart_checked(bool checked) = 0;
    // Builds the icon with the menu, the tooltip "Sorvendale Bridge" and the image for "not
    // connected"; false when it cannot be built.
    virtual bool build_icon() = 0;
    virtual bool has_icon() const = 0;
    virtual void set_icon(bool connected) = 0;  // failures ignored
    virtual void set_tooltip(std::string_view text) = 0;
    virtual void drop_icon() = 0;  // removes it from the notification area
};

struct TrayHandler {
    TrayModel &model;
    TrayView &view;
    const TrayMenuTable &table;
};

// The first event of the loop.
struct LoopStarted {};
using TrayLoopEvent = std::variant<LoopStarted, UserEvent>;

enum class LoopControl : std::uint8_t { Wait, Exit };

// Redraws the menu and the icon from a fresh snapshot.
void refresh_tray(TrayModel &model, TrayView &view);

void run_tray_action(TrayModel &model, TrayAction action);

// Exit (with exit code 0) after Quit; Wait otherwise.
LoopControl tray_event_handler(TrayHandler &handler, const TrayLoopEvent &event);

}  // namespace sorvendale
