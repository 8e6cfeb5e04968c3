/*
 * Turns a status code into its label by using it as an index, so the table must keep AppStatus's
 * order: 3 gives "Connected", 6 an empty label.
 */
#include "desktop/app_status.hpp"

#include <iterator>

namespace sorvendale {

std::string_view status_label(std::uint8_t code) {
    constexpr std::string_view labels[] = {
        "Not paired yet",
        "Starting\u2026",
        "Connecting to Sorvendale\u2026",
        "Connected",
        "Another Bridge is running on this computer",
        "Stopped with an error",
    };
    return code < std::size(labels) ? labels[code] : std::string_view();
}

}  // namespace sorvendale
