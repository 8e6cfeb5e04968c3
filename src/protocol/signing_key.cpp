/*
 * Creates, loads and uses a P-256 key through OpenSSL. A new key is written as fixed DER bytes
 * around the raw scalar and point. Loading parses such a document, checks the curve and that both
 * halves belong together, and only then builds a SigningKey, which holds the document, the key
 * pair and the public point. Signing needs the key pair, while the public key exports only put a
 * fixed header before the stored point.
 */
#include "protocol/signing_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "protocol/base64.hpp"

namespace sorvendale {
namespace {

// P-256 works with 256-bit numbers, so the scalar, X and Y each fit in 32 bytes.
constexpr std::size_t k_coordinate = 32;

// PrivateKeyInfo { version 0, id-ecPublicKey prime256v1, OCTET STRING { ECPrivateKey {
// version 1, privateKey OCTET STRING (32) ...
constexpr unsigned char k_pkcs8_prefix[] = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06,
                                            0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
                                            0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07,
                                            0x04, 0x6D, 0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20};
// ... [1] publicKey BIT STRING (65) } }
constexpr unsigned char k_pkcs8_public_tag[] = {0xA1, 0x44, 0x03, 0x42, 0x00};
// SubjectPublicKeyInfo { id-ecPublicKey prime256v1, BIT STRING (65) }
constexpr unsigned char k_spki_prefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                           0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                           0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// N comes from the array type, so zero bytes inside the DER do not end the view early.
template <std::size_t N>
std::string_view as_text(const unsigned char (&bytes)[N]) {
    return {reinterpret_cast<const char *>(bytes), N};
}

// Wipes the number before freeing it, because the private scalar passes through here too.
struct BnFree {
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// A big number parameter of the key as exactly 32 big-endian bytes.
bool append_coordinate(const EVP_PKEY *key, const char *param, std::string &out) {
    // A null pointer makes OpenSSL allocate the number, which bn then owns.
    BIGNUM *raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, param, &raw) != 1) return false;
    BnPtr bn(raw);
    unsigned char buf[k_coordinate];
    // Pads with leading zeros, so a value of 31 bytes still fills 32 and the lengths fixed in the
    // DER headers stay true. A value that does not fit gives -1, and nothing is appended.
    const bool ok = BN_bn2binpad(bn.get(), buf, sizeof buf) == static_cast<int>(sizeof buf);
    if (ok) out.append(reinterpret_cast<const char *>(buf), sizeof buf);
    // Runs on failure as well, since the buffer may hold the private scalar.
    OPENSSL_cleanse(buf, sizeof buf);
    return ok;
}

// 0x04 marks an uncompressed point, which makes 1 + 32 + 32 = 65 bytes. A failure can leave part
// of a point in `out`, so callers discard it.
bool append_public_point(const EVP_PKEY *key, std::string &out) {
    out += '\x04';
    return append_coordinate(key, OSSL_PKEY_PARAM_EC_PUB_X, out) &&
           append_coordinate(key, OSSL_PKEY_PARAM_EC_PUB_Y, out);
}

// "EC" covers many curves, so the group name is compared too; prime256v1 is OpenSSL's name for
// P-256.
bool is_p256(EVP_PKEY *key) {
    if (EVP_PKEY_is_a(key, "EC") != 1) return false;
    char group[64];
    std::size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1)
        return false;
    return std::string_view(group, len) == "prime256v1";
}

// The stored public point must belong to the private scalar, or every signature would fail
// at the server.
bool is_consistent(EVP_PKEY *key) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
    // A context that cannot be created counts as inconsistent, so the key is refused.
    return ctx && EVP_PKEY_pairwise_check(ctx.get()) == 1;
}

}  // namespace

// The pieces must follow in this order, as the prefix already states their lengths: 36 + 32 + 5 +
// 65 = 138 bytes.
Result<std::string> generate_pkcs8_key() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    if (!key) return fail("could not create a key");
    std::string doc(as_text(k_pkcs8_prefix));
    if (!append_coordinate(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, doc)) return fail("could not create a key");
    doc += as_text(k_pkcs8_public_tag);
    if (!append_public_point(key.get(), doc)) return fail("could not create a key");
    return doc;
}

Result<SigningKey> signing_key_from_pkcs8(std::string pkcs8) {
    const auto refused = [] { return fail("private key is not EC P-256 in PKCS#8"); };
    const auto *p = reinterpret_cast<const unsigned char *>(pkcs8.data());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size())), PKCS8_PRIV_KEY_INFO_free);
    // The parser moves p past what it read, so a document with extra bytes after it is refused.
    if (!info || p != reinterpret_cast<const unsigned char *>(pkcs8.data() + pkcs8.size())) return refused();
    std::shared_ptr<EVP_PKEY> key(EVP_PKCS82PKEY(info.get()), EVP_PKEY_free);
    if (!key || !is_p256(key.get()) || !is_consistent(key.get())) return refused();
    std::string point;
    if (!append_public_point(key.get(), point)) return refused();
    return SigningKey(std::move(pkcs8), std::move(key), std::move(point));
}

Result<std::string> SigningKey::sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_pair_.get()) != 1)
        return fail("signing failed");
    const auto *data = reinterpret_cast<const unsigned char *>(message.data());
    std::size_t len = 0;
    // Without a buffer this call gives the largest possible length. DER signatures vary in size,
    // so the second call sets the real length and the string is cut to it.
    if (EVP_DigestSign(ctx.get(), nullptr, &len, data, message.size()) != 1) return fail("signing failed");
    std::string signature(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &len, data,
                       message.size()) != 1)
        return fail("signing failed");
    signature.resize(len);
    return signature;
}

// 26 header bytes and the 65-byte point make 91.
std::string public_key_spki(const SigningKey &key) {
    return std::string(as_text(k_spki_prefix)) + key.public_point();
}

// 91 bytes are 30 groups of three and one byte over, so 31 groups of four characters: 124.
std::string public_key_base64(const SigningKey &key) { return base64_encode(public_key_spki(key)); }

}  // namespace sorvendale
