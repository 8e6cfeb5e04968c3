#include "desktop/app_status.hpp"

namespace sorvendale {

std::string_view status_label(std::uint8_t code) {
    switch (static_cast<AppStatus>(code)) {
        case AppStatus::NotPaired:
            return "Not paired yet";
        case AppStatus::Starting:
            return "Starting\u2026";
        case AppStatus::Connecting:
            return "Connecting to Sorvendale\u2026";
        case AppStatus::Connected:
            return "Connected";
        case AppStatus::OtherBridgeRunning:
            return "Another Bridge is running on this computer";
        case AppStatus::Failed:
            return "Stopped with an error";
    }
    return "";
}

}  // namespace sorvendale
