#pragma once
// The single-dash flag syntax of the commands: flags first, then positional arguments.

#include <string>
#include <unordered_map>
#include <vector>

#include "util/result.hpp"

namespace sorvendale {

struct ParsedFlags {
    std::unordered_map<std::string, std::string> values;  // last value of each value flag given
    std::unordered_map<std::string, bool> bools;          // last setting of each boolean flag given
    std::vector<std::string> positionals;                 // from the first non-flag argument on
};

// Flags are "-name", "--name" (any number of dashes), "-name=value"; a value flag without "="
// takes the next argument whatever it holds; "--" ends the flags and is dropped; a lone "-" or
// the first argument without a dash starts the positionals.
Result<ParsedFlags> parse_flags(const std::vector<std::string> &args,
                                const std::vector<std::string> &value_flags,
                                const std::vector<std::string> &bool_flags);

}  // namespace sorvendale
