#include "net/tls_config.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "net/public_roots.hpp"
#include "platform/cert_files.hpp"
#include "platform/env_text.hpp"
#include "platform/root_store.hpp"

namespace sorvendale {
namespace {

namespace ssl = boost::asio::ssl;

// Each certificate is added once: the system store lists most of them several times, and
// every addition to the store costs more the larger it is.
void add_der(X509_STORE *store, std::unordered_set<std::string> &added, const std::string &der) {
    if (!added.insert(der).second) return;
    const auto *p = reinterpret_cast<const unsigned char *>(der.data());
    X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) return;
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
}

// SSL_CERT_FILE and SSL_CERT_DIR replace the system store when either is given.
std::vector<std::string> system_roots() {
    const auto file = env_path("SSL_CERT_FILE");
    const auto dirs = env_path_list("SSL_CERT_DIR");
    if (!file && dirs.empty()) return system_root_certificates();
    std::vector<std::string> out;
    if (file) out = pem_certificates_in_file(*file);
    for (const auto &dir : dirs) {
        for (auto &der : pem_certificates_in_dir(dir)) out.push_back(std::move(der));
    }
    return out;
}

}  // namespace

std::size_t TlsClientConfig::root_count() const {
    X509_STORE *store = SSL_CTX_get_cert_store(context_.native_handle());
    return static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)));
}

std::shared_ptr<const TlsClientConfig> build_tls_client_config() {
    ssl::context context(ssl::context::tls_client);
    SSL_CTX *ctx = context.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    context.set_verify_mode(ssl::verify_peer);
    static const unsigned char alpn[] = "\x08http/1.1";
    SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn - 1);
    // Every session inherits these. A host is matched by the subject alternative names alone,
    // never by the subject's common name; and any certificate of the trust store ends a chain,
    // so that an intermediate CA given as a root is trusted as given.
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);

    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    std::unordered_set<std::string> added;
    for (const char *pem : public_root_pems()) {
        for (const auto &der : pem_certificates(pem)) add_der(store, added, der);
    }
    for (const auto &der : system_roots()) add_der(store, added, der);
    ERR_clear_error();
    return std::make_shared<const TlsClientConfig>(std::move(context));
}

std::shared_ptr<const TlsClientConfig> tls_client_config() {
    static const std::shared_ptr<const TlsClientConfig> config = build_tls_client_config();
    return config;
}

}  // namespace sorvendale
