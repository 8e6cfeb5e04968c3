#include "main/program.hpp"

#include <cstdio>

namespace sorvendale {

int program_main(int, char **, BuildKind) {
    std::puts("sorvendale 0.4.2");
    return 0;
}

}  // namespace sorvendale
