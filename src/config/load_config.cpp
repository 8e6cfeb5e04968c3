/*
 * Finds the configuration path, reads the file there and turns either failure into plain text for
 * the caller.
 */
#include "config/config.hpp"
#include "config/paths.hpp"

namespace sorvendale {

Result<LoadedConfig> load_config() {
    auto path = config_path();
    if (!path) return path.failure();
    auto config = read_config(*path);
    if (!config) return fail(config_error_text(config.error()));
    return LoadedConfig{std::move(*config), std::move(*path)};
}

}  // namespace sorvendale
