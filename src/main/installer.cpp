/*
 * Maps one action word to an edit of the user's path or an autostart switch, and hands that call's
 * Status back as the result.
 */
#include "main/installer.hpp"

#include "platform/paths.hpp"
#include "service/autostart.hpp"
#include "util/text.hpp"

namespace sorvendale {

Status run_installer(const std::vector<std::string> &args) {
    // Exactly one action per call: none or two end here, before the program's path is looked up.
    if (args.size() != 1)
        return fail("usage: sorvendale _installer path-add|path-remove|autostart-on|autostart-off");
    // The program's path comes first, so its failure is the error for every action.
    auto exe = exe_path();
    if (!exe) return exe.failure();
    // The path actions work on the folder that holds the program, not on the program file.
    const std::string dir = utf8_lossy(platform::from_fs_path(platform::to_fs_path(*exe).parent_path()));
    const std::string &action = args[0];
    if (action == "path-add") return edit_user_path(dir, true);
    if (action == "path-remove") return edit_user_path(dir, false);
    if (action == "autostart-on") return set_autostart(true);
    if (action == "autostart-off") return set_autostart(false);
    return fail("unknown installer action " + quote(action));
}

}  // namespace sorvendale
