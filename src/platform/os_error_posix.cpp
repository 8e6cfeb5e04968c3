/*
 * Formats an error as its category's message and its number, and wraps errno in the system
 * category.
 */
#include <cerrno>

#include "platform/os_error.hpp"

namespace sorvendale::platform {

std::string os_error_text(const std::error_code &error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::error_code last_os_error() { return {errno, std::system_category()}; }

}  // namespace sorvendale::platform
