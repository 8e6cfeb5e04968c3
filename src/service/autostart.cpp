/*
 * Chooses the command for start at sign-in and keeps it as one string value under the user's Run
 * key. The choice depends on which files lie beside the running program; the result is joined into
 * a single line and written. Switching off deletes the value, and the query only looks for it.
 */
#include "service/autostart.hpp"

#include <filesystem>

#include "platform/paths.hpp"
#include "platform/program_file.hpp"
#include "platform/run_command_line.hpp"
#include "service/registry_values.hpp"
#include "util/text.hpp"

namespace sorvendale {

using platform::k_run_key;
using platform::RegStatus;
using platform::UserRegistry;
namespace win_status = platform::win_status;
namespace fs = std::filesystem;

Result<AutostartCommand> autostart_command() {
    Result<std::string> exe = exe_path();
    if (!exe) return exe.failure();
    return autostart_command_for(*exe);
}

AutostartCommand autostart_command_for(const std::string &running_program) {
    fs::path exe = platform::to_fs_path(running_program);
    if (exe.has_parent_path()) {
        fs::path windowed =
            exe.parent_path() / platform::to_fs_path(platform::program_file_name("SorvendaleBridge"));
        // With an error code, status does not throw; a file that cannot be examined counts as
        // absent, and the running program is used instead.
        std::error_code ec;
        fs::file_status st = fs::status(windowed, ec);
        if (!ec && fs::exists(st)) return {platform::from_fs_path(windowed), {"--background"}};
    }
    return {running_program, {"app", "--background"}};
}

std::string autostart_command_line(const AutostartCommand &command) {
    std::vector<std::string> argv{utf8_lossy(command.program)};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    return platform::run_command_line(argv);
}

Status set_autostart_on(UserRegistry &reg, const AutostartCommand &command) {
    return reg_set_string(reg, k_run_key, k_autostart_value, autostart_command_line(command), false);
}

Status set_autostart_off(UserRegistry &reg) {
    RegOpenKey open = reg_open_user_key(reg, k_run_key, true);
    // Without the key there is no value to remove, so start at sign-in is already off.
    if (open.status == win_status::file_not_found) return {};
    if (!open.ok()) return fail(reg_key_error(k_run_key, open.status));
    std::u16string name = to_wide_nul(k_autostart_value);
    RegStatus s = reg.delete_value(open.key, name.c_str());
    // Closed before the status is judged, so the error return does not leave the key open.
    reg.close_key(open.key);
    if (s != win_status::success && s != win_status::file_not_found)
        return fail(reg_value_error(k_run_key, k_autostart_value, s));
    return {};
}

// The stored command is not compared with the present one, so a value naming another path still
// counts as on.
bool autostart_enabled(UserRegistry &reg) {
    return reg_get_string(reg, k_run_key, k_autostart_value).has_value();
}

}  // namespace sorvendale
