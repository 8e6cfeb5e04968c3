#pragma once
// The process's TLS client configuration: trust roots, protocol versions and ALPN.

#include <boost/asio/ssl/context.hpp>
#include <cstddef>
#include <memory>

namespace sorvendale {

// Immutable once built; shared by every TLS session. TLS 1.2 and 1.3, ALPN "http/1.1",
// peer verification on (names from the subject alternative names only, every trusted
// certificate an anchor), no client certificate.
class TlsClientConfig {
public:
    explicit TlsClientConfig(boost::asio::ssl::context context) : context_(std::move(context)) {}
    // Sessions are made from it; the configuration itself is not changed after it is built.
    boost::asio::ssl::context &context() const { return context_; }
    // Certificates in the trust store.
    std::size_t root_count() const;

private:
    mutable boost::asio::ssl::context context_;
};

// Built on the first call in the process (thread-safe); the same configuration ever after.
std::shared_ptr<const TlsClientConfig> tls_client_config();

// A new configuration from the built-in roots and, read now, SSL_CERT_FILE / SSL_CERT_DIR or
// else the system store.
std::shared_ptr<const TlsClientConfig> build_tls_client_config();

}  // namespace sorvendale
