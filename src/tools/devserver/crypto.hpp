#pragma once
// The devserver's own Base64 and ECDSA checks, on OpenSSL alone.

#include <optional>
#include <string>
#include <string_view>

namespace devserver {

std::string base64_encode(std::string_view bytes);

// Only canonical standard Base64 with padding is accepted.
std::optional<std::string> base64_decode(std::string_view text);

// Lower-case hex of n random bytes.
std::string random_hex(std::size_t n);

// A code of the given length from letters and digits that pairing codes never mistake
// (no I, L, O, 0 or 1).
std::string random_code(std::size_t length);

// Empty when `spki` is the 91-byte DER SubjectPublicKeyInfo of a P-256 point; else why not.
std::string check_p256_spki(std::string_view spki);

// ECDSA P-256 SHA-256 with an ASN.1 DER signature.
bool verify_signature(std::string_view spki, std::string_view message, std::string_view der_signature);

}  // namespace devserver
