/*
 * Wraps OpenSSL for strict Base64, random text and P-256 public keys and signatures, all over raw
 * bytes. Key checking and signature checking parse the key through the same helper, but the first
 * explains a refusal in words while the second only answers yes or no. Nothing is kept between
 * calls, so a key is parsed anew for each signature.
 */
#include "crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace devserver {
namespace {

constexpr unsigned char k_spki_prefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                           0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                           0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PkeyPtr read_spki(std::string_view spki) {
    const auto *p = reinterpret_cast<const unsigned char *>(spki.data());
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), EVP_PKEY_free);
    // d2i_PUBKEY moves p past what it parsed; if p is short of the end, extra bytes follow the key
    // and it is refused.
    if (key && p != reinterpret_cast<const unsigned char *>(spki.data() + spki.size())) key.reset();
    return key;
}

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // Throws rather than return the zero-filled buffer as if it were random.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("random source failed");
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    // Each started group of 3 bytes takes 4 characters, and EVP_EncodeBlock adds a NUL: 4 bytes
    // need 8 + 1. The resize below drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                        reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" yields 3 bytes, of which 2 are cut,
    // leaving "A".
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    out.resize(static_cast<std::size_t>(n) - padding);
    // OpenSSL skips white space and ignores unused bits; only the one canonical text counts.
    if (base64_encode(out) != text) return std::nullopt;
    return out;
}

std::string random_hex(std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : random_bytes(n)) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string random_code(std::size_t length) {
    static const char alphabet[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
    const std::size_t size = sizeof alphabet - 1;
    std::string out;
    while (out.size() < length) {
        const auto c = static_cast<unsigned char>(random_bytes(1)[0]);
        // The 31 characters fit 8 times into 256, so bytes from 248 up are drawn again; taken
        // modulo 31 they would favour the first 8 letters.
        if (c < 256 / size * size) out += alphabet[c % size];
    }
    return out;
}

std::string check_p256_spki(std::string_view spki) {
    if (spki.size() != 91) return "public_key must be the 91-byte SubjectPublicKeyInfo of a P-256 key";
    // The 26 prefix bytes leave 65 for the point. Comparing them pins the key type and curve, as
    // read_spki alone would accept other kinds of key.
    if (spki.substr(0, sizeof k_spki_prefix) !=
        std::string_view(reinterpret_cast<const char *>(k_spki_prefix), sizeof k_spki_prefix))
        return "public_key is not an uncompressed P-256 SubjectPublicKeyInfo";
    if (!read_spki(spki)) return "public_key does not hold a point on P-256";
    return "";
}

bool verify_signature(std::string_view spki, std::string_view message, std::string_view der_signature) {
    PkeyPtr key = read_spki(spki);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    // Only 1 is a match; 0 is a wrong signature and a negative value an error, which would turn
    // into true without the comparison.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(der_signature.data()),
                            der_signature.size(), reinterpret_cast<const unsigned char *>(message.data()),
                            message.size()) == 1;
}

}  // namespace devserver
