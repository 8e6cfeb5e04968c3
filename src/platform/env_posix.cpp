/*
 * Reads environment variables through getenv: env_os hands the bytes on unchecked, and env_text
 * builds on it, turning invalid UTF-8 into nothing.
 */
#include <cstdlib>

#include "platform/env.hpp"
#include "util/text.hpp"

namespace sorvendale::platform {

std::optional<std::string> env_os(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> env_text(const char *name) {
    auto value = env_os(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace sorvendale::platform
