#pragma once
// The device's ECDSA P-256 key: its PKCS#8 document, the key pair, and SHA-256 signing.

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace sorvendale {

// Copies share the one key pair; every operation is read-only and safe from any thread.
class SigningKey {
public:
    // The PKCS#8 document the key was read from.
    const std::string &pkcs8() const { return pkcs8_; }
    // The uncompressed public point: 0x04, X, Y (65 bytes).
    const std::string &public_point() const { return public_point_; }
    // ECDSA P-256 over SHA-256 of `message`, as an ASN.1 DER signature.
    Result<std::string> sign(std::string_view message) const;

private:
    friend Result<SigningKey> signing_key_from_pkcs8(std::string pkcs8);
    SigningKey(std::string pkcs8, std::shared_ptr<EVP_PKEY> key_pair, std::string public_point)
        : pkcs8_(std::move(pkcs8)), key_pair_(std::move(key_pair)), public_point_(std::move(public_point)) {}

    std::string pkcs8_;
    std::shared_ptr<EVP_PKEY> key_pair_;
    std::string public_point_;
};

// A new key from the system random source as the 138-byte PKCS#8 document (RFC 5208 with an
// RFC 5915 ECPrivateKey without curve parameters and with the public key), or
// "could not create a key".
Result<std::string> generate_pkcs8_key();

// Or "private key is not EC P-256 in PKCS#8".
Result<SigningKey> signing_key_from_pkcs8(std::string pkcs8);

// The DER SubjectPublicKeyInfo (RFC 5480) of the public key: 91 bytes.
std::string public_key_spki(const SigningKey &key);

// Standard Base64 with padding of the SubjectPublicKeyInfo: 124 characters.
std::string public_key_base64(const SigningKey &key);

}  // namespace sorvendale
