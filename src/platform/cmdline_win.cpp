#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/cmdline.hpp"
#include "platform/win_util.hpp"
#include "util/text.hpp"

namespace sorvendale::platform {

// Splits the process's own command line by the standard rules; the narrow argv of the C
// runtime has lost characters outside the code page already.
Result<std::vector<std::string>> command_line_args(int, char **) {
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return std::vector<std::string>{""};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        auto arg = win::narrow(argv[i], true);
        if (!arg) {
            const std::string lossy = win::narrow(argv[i]).value_or("");
            // The program's own path is never used as text, so only the arguments must be valid.
            if (i == 0) {
                args.push_back(lossy);
                continue;
            }
            LocalFree(argv);
            return fail("argument " + std::to_string(i) + " is not valid Unicode text: " + quote(lossy));
        }
        args.push_back(std::move(*arg));
    }
    LocalFree(argv);
    if (args.empty()) args.emplace_back();
    return args;
}

}  // namespace sorvendale::platform
