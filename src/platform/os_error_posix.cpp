#include <system_error>

#include "platform/os_error.hpp"

namespace sorvendale {

std::string os_error_text(int code) {
    return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace sorvendale
