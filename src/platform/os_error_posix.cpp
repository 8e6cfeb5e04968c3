#include "platform/os_error.hpp"

#include <cstring>

namespace sorvendale {

std::string os_error_message(int code) {
    char buf[256];
    // The GNU variant may return a static text instead of filling the buffer.
    const char *text = strerror_r(code, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace sorvendale
