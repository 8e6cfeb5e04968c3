/*
 * Fills ServiceHost by position; the three path lookups share one type, so swapping them would
 * still compile.
 */
#include "config/files.hpp"
#include "config/paths.hpp"
#include "service/autostart.hpp"
#include "service/service.hpp"

namespace sorvendale {

ServiceHost system_service_host() {
    return ServiceHost{system_runner(), exe_path,     user_profile_dir,
                       config_path,     write_atomic, remove_file_reported};
}

}  // namespace sorvendale
