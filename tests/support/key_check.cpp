/*
 * Uses OpenSSL directly to verify ECDSA signatures and to generate private keys in PKCS#8 form.
 * Verification reports each failure it detects as false, while key generation throws. OpenSSL
 * objects are held in unique_ptr with their own free functions, so early returns release them.
 */
#include "support/key_check.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace sorvendale::testing {

bool verify_p256(std::string_view spki, std::string_view message, std::string_view der_signature) {
    // d2i_PUBKEY moves the pointer it is given past what it has read, so it gets this separate
    // one.
    const auto *p = reinterpret_cast<const unsigned char *>(spki.data());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), EVP_PKEY_free);
    if (!key || EVP_PKEY_is_a(key.get(), "EC") != 1) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    // Hashes the message itself, so callers pass it unhashed. The result is 1 for a match, 0 for a
    // mismatch and possibly negative for other errors; comparing with 1 turns the last two into
    // false.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(der_signature.data()),
                            der_signature.size(), reinterpret_cast<const unsigned char *>(message.data()),
                            message.size()) == 1;
}

std::string openssl_pkcs8(const std::string &algorithm) {
    // The key size is read as a variadic size_t argument, so a plain int would have the wrong
    // type. Any name other than "RSA" is taken as a curve name.
    EVP_PKEY *raw = algorithm == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048))
                                       : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", algorithm.c_str());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
    if (!key) throw std::runtime_error("key generation failed");
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(EVP_PKEY2PKCS8(key.get()),
                                                                                   PKCS8_PRIV_KEY_INFO_free);
    // Starting from null makes OpenSSL allocate the buffer, which is why it is released with
    // OPENSSL_free. The copy uses the length because DER can contain zero bytes.
    unsigned char *der = nullptr;
    const int len = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
    if (len <= 0) throw std::runtime_error("PKCS#8 encoding failed");
    std::string out(reinterpret_cast<char *>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return out;
}

}  // namespace sorvendale::testing
