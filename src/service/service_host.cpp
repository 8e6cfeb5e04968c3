#include "config/files.hpp"
#include "config/paths.hpp"
#include "service/autostart.hpp"
#include "service/service.hpp"

namespace sorvendale {

ServiceHost system_service_host() {
    return ServiceHost{system_runner(),
                       [] { return exe_path(); },
                       [] { return user_profile_dir(); },
                       [] { return config_path(); },
                       write_atomic,
                       remove_file_reported};
}

}  // namespace sorvendale
