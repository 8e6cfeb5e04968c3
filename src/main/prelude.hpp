#pragma once
// The argument prelude that sets the two builds apart.

#include <string>
#include <vector>

#include "main/program.hpp"

namespace sorvendale {

struct Prelude {
    std::vector<std::string> args;  // element 0 the program, element 1 (when present) the word
    bool detached = false;          // console build started alone on a console it released
};

// The windowed build turns no arguments, a first "--background" or a first "-psn_..." (dropped)
// into `app`. The console build started without arguments runs `app` detached only when
// `release_own_console` says its console was its own (it is called only in that case).
Prelude apply_prelude(std::vector<std::string> args, BuildKind kind, bool (*release_own_console)());

}  // namespace sorvendale
