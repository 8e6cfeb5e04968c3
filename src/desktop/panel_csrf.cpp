#include "desktop/panel_csrf.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "util/text.hpp"

namespace sorvendale {

namespace {
constexpr std::string_view k_csrf_label = "sorvendale-panel-csrf-v1";
}

std::string csrf_token(std::string_view panel_key) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    // HMAC over SHA-256 with in-memory inputs cannot fail short of memory exhaustion.
    HMAC(EVP_sha256(), panel_key.data(), static_cast<int>(panel_key.size()),
         reinterpret_cast<const unsigned char *>(k_csrf_label.data()), k_csrf_label.size(), mac, &mac_len);
    return hex_lower(std::string_view(reinterpret_cast<const char *>(mac), mac_len)).substr(0, 32);
}

}  // namespace sorvendale
