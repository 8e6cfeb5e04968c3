#include <openssl/x509.h>

#include "platform/cert_files.hpp"
#include "platform/root_store.hpp"

namespace sorvendale {

// OpenSSL's default verify paths: its bundle file and its certificate directory.
std::vector<std::string> system_root_certificates() {
    std::vector<std::string> out = pem_certificates_in_file(X509_get_default_cert_file());
    for (auto &der : pem_certificates_in_dir(X509_get_default_cert_dir())) out.push_back(std::move(der));
    return out;
}

}  // namespace sorvendale
