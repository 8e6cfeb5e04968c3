/*
 * Rewrites the argument list before dispatch, so that a start without a command word can still
 * become `app`.
 */
#include "main/prelude.hpp"

namespace sorvendale {

Prelude apply_prelude(std::vector<std::string> args, BuildKind kind, bool (*release_own_console)()) {
    Prelude prelude;
    if (kind == BuildKind::windowed) {
        const bool psn = args.size() >= 2 && args[1].rfind("-psn_", 0) == 0;
        if (args.size() == 1 || psn || (args.size() >= 2 && args[1] == "--background")) {
            // Dropped first, so `app` takes its place: {prog, -psn_0_1, x} becomes {prog, app, x},
            // while --background stays and moves behind `app`.
            if (psn) args.erase(args.begin() + 1);
            args.insert(args.begin() + 1, "app");
        }
    } else if (args.size() == 1 && release_own_console()) {
        args.push_back("app");
        prelude.detached = true;
    }
    prelude.args = std::move(args);
    return prelude;
}

}  // namespace sorvendale
