/*
 * Splits an argument list into flag values, switches and positionals in one pass from the left.
 * The caller names the flags that take a value and those that do not; the first unknown flag,
 * missing value or bad boolean ends the parse with an error.
 */
#include "util/flags.hpp"

#include <algorithm>
#include <optional>

#include "util/text.hpp"

namespace sorvendale {
namespace {

bool contains(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Result<ParsedFlags> parse_flags(const std::vector<std::string> &args,
                                const std::vector<std::string> &value_flags,
                                const std::vector<std::string> &bool_flags) {
    ParsedFlags parsed;
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string &arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.empty() || arg[0] != '-' || arg == "-") break;
        // An argument of three dashes has no name, and an empty name is refused below unless the
        // caller listed it.
        const auto first = arg.find_first_not_of('-');
        const std::string flag = first == std::string::npos ? std::string() : arg.substr(first);
        // Only the first = splits, so -name=a=b gives a=b, and -name= gives an empty value rather
        // than taking the next argument.
        const auto eq = flag.find('=');
        const std::string name = flag.substr(0, eq);
        std::optional<std::string> inline_value;
        if (eq != std::string::npos) inline_value = flag.substr(eq + 1);

        if (contains(value_flags, name)) {
            if (inline_value) {
                parsed.values[name] = *inline_value;
                i += 1;
            } else {
                if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
                parsed.values[name] = args[i + 1];
                i += 2;
            }
        } else if (contains(bool_flags, name)) {
            // A boolean flag takes its setting only from =: in -v false, v is true and false
            // starts the positionals.
            bool setting = true;
            if (inline_value) {
                if (*inline_value == "true" || *inline_value == "1") {
                    setting = true;
                } else if (*inline_value == "false" || *inline_value == "0") {
                    setting = false;
                } else {
                    return fail("invalid boolean value " + quote(*inline_value) + " for -" + name);
                }
            }
            parsed.bools[name] = setting;
            i += 1;
        } else {
            return fail("flag provided but not defined: -" + name);
        }
    }
    parsed.positionals.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return parsed;
}

}  // namespace sorvendale
