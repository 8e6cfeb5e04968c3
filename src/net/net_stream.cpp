/*
 * Holds two parts of the stream that need no template: reading the agreed ALPN protocol and the
 * blocking teardown, which Beast finds through argument-dependent lookup.
 */
#include "net/net_stream.hpp"

#include <openssl/ssl.h>

namespace sorvendale {

std::string NetStream::alpn_protocol() {
    auto *tls = tls_stream();
    if (tls == nullptr) return {};
    const unsigned char *data = nullptr;
    unsigned int size = 0;
    // OpenSSL lends a pointer with a length and no terminating zero, so the bytes are copied by
    // size and not freed here.
    SSL_get0_alpn_selected(tls->native_handle(), &data, &size);
    if (data == nullptr) return {};
    return std::string(reinterpret_cast<const char *>(data), size);
}

void teardown(boost::beast::role_type role, NetStream &stream, boost::system::error_code &ec) {
    if (role == boost::beast::role_type::client) {
        ec = {};
    } else if (auto *tls = stream.tls_stream()) {
        boost::beast::teardown(role, *tls, ec);
    } else {
        boost::beast::websocket::teardown(role, stream.next_layer(), ec);
    }
}

}  // namespace sorvendale
