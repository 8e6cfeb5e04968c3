#pragma once
// Independent OpenSSL checks of device keys and signatures.

#include <string>
#include <string_view>

namespace sorvendale::testing {

// True when `der_signature` is a valid ECDSA P-256 SHA-256 signature of `message` under the
// public key in the DER SubjectPublicKeyInfo `spki`.
bool verify_p256(std::string_view spki, std::string_view message, std::string_view der_signature);

// A PKCS#8 document that OpenSSL writes itself for a new key of the given curve ("P-256",
// "P-384") or "RSA".
std::string openssl_pkcs8(const std::string &algorithm);

}  // namespace sorvendale::testing
