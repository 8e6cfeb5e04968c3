#pragma once
// The desktop app's status codes, their labels, and the snapshot the tray and the control page
// draw from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvendale {

enum class AppStatus : std::uint8_t {
    NotPaired = 0,
    Starting = 1,
    Connecting = 2,
    Connected = 3,
    OtherBridgeRunning = 4,
    Failed = 5,
};

constexpr std::uint8_t status_code(AppStatus status) { return static_cast<std::uint8_t>(status); }

// The label of a status code; "" for a code outside 0..5.
std::string_view status_label(std::uint8_t code);

struct StatusSnapshot {
    std::uint8_t code = status_code(AppStatus::Starting);
    std::string detail;
    std::optional<std::string> driver_name;    // none while no bridge run is recorded
    std::optional<std::string> driver_status;  // the last readiness error
    bool autostart = false;
    std::string log_path;  // "" when no log file is open
    std::string version = SORVENDALE_VERSION;
};

}  // namespace sorvendale
