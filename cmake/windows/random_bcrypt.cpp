// The random source of this build, which has no OpenSSL: the system's preferred generator.
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "util/random.hpp"

namespace sorvendale {

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 && BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        std::fputs("system random number generator failed\n", stderr);
        std::abort();
    }
    return out;
}

}  // namespace sorvendale
