/*
 * Fills a string with OpenSSL random bytes, or aborts so that no caller goes on with the
 * zero-filled buffer.
 */
#include "util/random.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace sorvendale {

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(n)) != 1) {
        std::fputs("system random number generator failed\n", stderr);
        std::abort();
    }
    return out;
}

}  // namespace sorvendale
