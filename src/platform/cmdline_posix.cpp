#include "platform/cmdline.hpp"
#include "util/text.hpp"

namespace sorvendale::platform {

Result<std::vector<std::string>> command_line_args(int argc, char **argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i] != nullptr ? argv[i] : "";
        // The program's own path is never used as text, so only the arguments must be valid.
        if (i > 0 && !is_valid_utf8(arg)) {
            return fail("argument " + std::to_string(i) +
                        " is not valid UTF-8 text: " + quote(utf8_lossy(arg)));
        }
        args.push_back(i == 0 ? utf8_lossy(arg) : std::move(arg));
    }
    if (args.empty()) args.emplace_back();  // started with an empty argv
    return args;
}

}  // namespace sorvendale::platform
