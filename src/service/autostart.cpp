#include "service/autostart.hpp"

#include <filesystem>

#include "platform/program_file.hpp"
#include "platform/run_command_line.hpp"
#include "service/registry_values.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace fs = std::filesystem;

namespace {

// Paths are UTF-8 text on Windows and bytes elsewhere; both pass through char8_t unchanged.
fs::path fs_path(const std::string &text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string path_text(const fs::path &path) {
    std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

Result<AutostartCommand> autostart_command() {
    Result<std::string> exe = exe_path();
    if (!exe) return exe.failure();
    return autostart_command_for(*exe);
}

AutostartCommand autostart_command_for(const std::string &running_program) {
    fs::path exe = fs_path(running_program);
    if (exe.has_parent_path()) {
        fs::path windowed = exe.parent_path() / fs_path(program_file_name("SorvendaleBridge"));
        std::error_code ec;
        fs::file_status st = fs::status(windowed, ec);
        if (!ec && fs::exists(st)) return {path_text(windowed), {"--background"}};
    }
    return {running_program, {"app", "--background"}};
}

std::string autostart_command_line(const AutostartCommand &command) {
    std::vector<std::string> argv{utf8_lossy(command.program)};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    return run_command_line(argv);
}

Status set_autostart_on(UserRegistry &reg, const AutostartCommand &command) {
    return reg_set_string(reg, k_run_key, k_autostart_value, autostart_command_line(command), false);
}

Status set_autostart_off(UserRegistry &reg) {
    RegOpenKey open = reg_open_user_key(reg, k_run_key, true);
    if (open.status == win_status::file_not_found) return {};
    if (!open.ok()) return fail(reg_key_error(k_run_key, open.status));
    std::u16string name = to_wide_nul(k_autostart_value);
    RegStatus s = reg.delete_value(open.key, name.c_str());
    reg.close_key(open.key);
    if (s != win_status::success && s != win_status::file_not_found)
        return fail(reg_value_error(k_run_key, k_autostart_value, s));
    return {};
}

bool autostart_enabled(UserRegistry &reg) { return reg_get_string(reg, k_run_key, k_autostart_value).has_value(); }

}  // namespace sorvendale
