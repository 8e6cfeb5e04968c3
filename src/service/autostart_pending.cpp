/*
 * Answers with fixed error texts and touches neither registry nor files, so callers see an
 * ordinary failure and start at sign-in reads as off.
 */
#include "service/autostart.hpp"

namespace sorvendale {
// Placeholder until the registry layer lands.
Result<std::string> exe_path() { return fail("exe_path is not available in this build yet"); }
Status edit_user_path(const std::string &, bool) { return fail("PATH editing is not available in this build yet"); }
Status set_autostart(bool) { return fail("start at sign-in is not available in this build yet"); }
bool autostart_enabled() { return false; }
Result<std::string> autostart_command() { return fail("start at sign-in is not available in this build yet"); }
}  // namespace sorvendale
