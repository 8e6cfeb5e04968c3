/*
 * Turns a parsed URL into a connected NetStream. connect_route yields a TCP socket, directly or
 * through a proxy tunnel, and start_tls wraps it when the URL asks for TLS. Since start_tls is
 * given the target and not the proxy, the certificate is matched against the target's host on
 * either route. The first step that fails ends the chain with its error text.
 */
#include "net/open_stream.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/host_names.hpp"
#include "net/io_error.hpp"
#include "net/proxy.hpp"
#include "util/text.hpp"

// g++ 12 pairs Asio's coroutine frame allocation (aligned_alloc) with the wrong deallocation
// when it inlines this file's frames: a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace sorvendale {
namespace {

using asio::ip::tcp;

// Straight to the target, or to the proxy and through its tunnel.
asio::awaitable<Result<tcp::socket>> connect_route(const ParsedUrl &target, const ConnectOptions &options) {
    const auto proxy = proxy_for(target);
    if (!proxy) {
        auto direct = co_await connect_tcp(target.host, target.port, options.tcp_connect_limit);
        if (!direct) co_return fail(url_authority(target) + ": " + direct.error());
        co_return direct;
    }
    const auto address = proxy_address(*proxy);
    if (!address) co_return address.failure();
    auto to_proxy = co_await connect_tcp(address->host, address->port, options.tcp_connect_limit);
    // Named by the proxy's address, so a failure to reach the proxy does not read like one of the
    // target.
    if (!to_proxy) co_return fail("proxy " + url_authority(*address) + ": " + to_proxy.error());
    // The tunnel takes over the socket, and its result, error included, is passed on as it is.
    co_return co_await proxy_tunnel(std::move(*to_proxy), target, *proxy);
}

// as_tuple makes a failed handshake a returned code instead of an exception, so start_tls can
// still ask the SSL object for the reason.
asio::awaitable<boost::system::error_code> client_handshake(NetStream::TlsStream &tls) {
    const auto [ec] =
        co_await tls.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    co_return ec;
}

std::string tls_error_text(const boost::system::error_code &ec, SSL *ssl) {
    if (ec.category() == asio::error::get_ssl_category()) {
        // The error code alone says little more than that the handshake failed; the verify result
        // holds the cause, such as an expired certificate. X509_V_OK means the cause lies
        // elsewhere, and the code's own message is used.
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK)
            return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
        return ec.message();
    }
    return io_error_text(ec);
}

asio::awaitable<Result<NetStream>> start_tls(tcp::socket socket, const ParsedUrl &target,
                                             const ConnectOptions &options) {
    const auto name = server_name(target.host);
    if (!name) co_return fail("bad host name " + debug_quote(target.host));
    const auto config = options.tls ? options.tls : tls_client_config();
    NetStream::TlsStream tls(std::move(socket), config->context());
    // Owned by `tls`, so it is usable for the setup and the error text, up to the move in the last
    // line.
    SSL *ssl = tls.native_handle();
    if (!name->dns.empty()) {
        // One name, two uses: this call sends it as SNI so the server can pick a certificate, the
        // next sets the name OpenSSL compares with that certificate. SNI alone checks nothing.
        SSL_set_tlsext_host_name(ssl, name->dns.c_str());
        SSL_set1_host(ssl, name->dns.c_str());
    } else {
        // An address is not sent as SNI; it is matched against the IP entries of the certificate.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name->ip.c_str());
    }
    const auto result = co_await with_timeout(options.tls_handshake_limit, client_handshake(tls));
    // An empty result is the timeout, a result with an error code a failed handshake. Both must be
    // ruled out first, as NetStream expects a finished handshake.
    if (!result) co_return fail(url_authority(target) + ": TLS handshake timed out");
    if (*result) co_return fail(url_authority(target) + ": " + tls_error_text(*result, ssl));
    co_return NetStream(std::move(tls));
}

}  // namespace

// Taken by value so that the coroutine frame owns both across every suspension; the helpers can
// borrow them by reference because they are awaited here.
asio::awaitable<Result<NetStream>> open_stream(ParsedUrl target, ConnectOptions options) {
    auto socket = co_await connect_route(target, options);
    if (!socket) co_return socket.failure();
    if (target.tls) co_return co_await start_tls(std::move(*socket), target, options);
    co_return NetStream(std::move(*socket));
}

}  // namespace sorvendale
