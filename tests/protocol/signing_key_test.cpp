#include "protocol/signing_key.hpp"

#include <gtest/gtest.h>

#include "protocol/base64.hpp"
#include "protocol/pem.hpp"
#include "support/key_check.hpp"

namespace sorvendale {
namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

SigningKey new_key() {
    auto doc = generate_pkcs8_key();
    EXPECT_TRUE(doc.ok());
    auto key = signing_key_from_pkcs8(*doc);
    EXPECT_TRUE(key.ok()) << key.error();
    return *key;
}

TEST(SigningKey, NewKeyIsThe138BytePkcs8DocumentWithItsPublicPoint) {
    auto doc = generate_pkcs8_key();
    ASSERT_TRUE(doc.ok());
    ASSERT_EQ(doc->size(), 138u);
    EXPECT_EQ(doc->substr(0, 36),
              bytes({0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86,
                     0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D,
                     0x03, 0x01, 0x07, 0x04, 0x6D, 0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20}));
    EXPECT_EQ(doc->substr(68, 5), bytes({0xA1, 0x44, 0x03, 0x42, 0x00}));
    EXPECT_EQ((*doc)[73], '\x04');

    auto key = signing_key_from_pkcs8(*doc);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->pkcs8(), *doc);
    ASSERT_EQ(key->public_point().size(), 65u);
    EXPECT_EQ(key->public_point(), doc->substr(73));
    EXPECT_NE(*generate_pkcs8_key(), *doc);
}

// About one key in 256 has a scalar or a coordinate that begins with a zero byte; such keys
// must keep the fixed layout, so look for one of each rather than trusting a single random key.
TEST(SigningKey, KeysWithLeadingZeroBytesKeepTheFixedLayout) {
    const struct {
        const char *name;
        std::size_t offset;  // first byte of the scalar, X or Y in the document
    } fields[] = {{"scalar", 36}, {"X", 74}, {"Y", 106}};
    for (const auto &field : fields) {
        std::string doc;
        for (int tries = 0; tries < 10000 && (doc.size() <= field.offset || doc[field.offset] != 0); ++tries)
            doc = *generate_pkcs8_key();
        ASSERT_EQ(doc.size(), 138u) << field.name;
        ASSERT_EQ(doc[field.offset], '\0') << field.name;
        EXPECT_EQ(doc.substr(68, 6), bytes({0xA1, 0x44, 0x03, 0x42, 0x00, 0x04})) << field.name;
        auto key = signing_key_from_pkcs8(doc);
        ASSERT_TRUE(key.ok()) << field.name << ": " << key.error();
        EXPECT_EQ(key->public_point(), doc.substr(73)) << field.name;
    }
}

TEST(SigningKey, PublicKeyIsThe91ByteSpkiIn124Base64Characters) {
    const SigningKey key = new_key();
    const std::string spki = public_key_spki(key);
    ASSERT_EQ(spki.size(), 91u);
    EXPECT_EQ(spki.substr(0, 26),
              bytes({0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                     0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00}));
    EXPECT_EQ(spki.substr(26), key.public_point());
    const std::string text = public_key_base64(key);
    EXPECT_EQ(text.size(), 124u);
    EXPECT_EQ(text.substr(122), "==");
    EXPECT_EQ(*base64_decode(text), spki);
}

TEST(SigningKey, SignsWithDerEcdsaP256Sha256) {
    const SigningKey key = new_key();
    auto signature = key.sign("message to sign");
    ASSERT_TRUE(signature.ok());
    // SEQUENCE { INTEGER r, INTEGER s }, each at most 33 bytes.
    ASSERT_GE(signature->size(), 8u);
    EXPECT_LE(signature->size(), 72u);
    EXPECT_EQ((*signature)[0], '\x30');
    EXPECT_EQ(static_cast<unsigned char>((*signature)[1]), signature->size() - 2);
    EXPECT_TRUE(testing::verify_p256(public_key_spki(key), "message to sign", *signature));
    EXPECT_FALSE(testing::verify_p256(public_key_spki(key), "message to sign!", *signature));
    EXPECT_FALSE(testing::verify_p256(public_key_spki(new_key()), "message to sign", *signature));
}

TEST(SigningKey, StoredPemReadsBackToTheSameKey) {
    const SigningKey key = new_key();
    const std::string pem = pem_encode("PRIVATE KEY", key.pkcs8());
    EXPECT_EQ(pem.size(), 241u);
    auto doc = pem_decode(pem, "PRIVATE KEY");
    ASSERT_TRUE(doc.ok());
    auto again = signing_key_from_pkcs8(*doc);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->public_point(), key.public_point());
    auto signature = again->sign("x");
    ASSERT_TRUE(signature.ok());
    EXPECT_TRUE(testing::verify_p256(public_key_spki(key), "x", *signature));
}

TEST(SigningKey, AcceptsOpenSslsOwnP256Document) {
    auto key = signing_key_from_pkcs8(testing::openssl_pkcs8("P-256"));
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->public_point().size(), 65u);
}

TEST(SigningKey, RefusesWhatIsNotAnEcP256Pkcs8Document) {
    const std::string good = *generate_pkcs8_key();
    std::string other_point = good;
    other_point.replace(73, 65, new_key().public_point());
    std::string flipped_scalar = good;
    flipped_scalar[40] = static_cast<char>(flipped_scalar[40] ^ 1);
    const struct {
        const char *name;
        std::string doc;
    } cases[] = {
        {"empty", ""},
        {"text", "not a key"},
        {"cut short", good.substr(0, 137)},
        {"trailing byte", good + '\0'},
        {"public point of another key", other_point},
        {"changed private scalar", flipped_scalar},
        {"P-384", testing::openssl_pkcs8("P-384")},
        {"RSA", testing::openssl_pkcs8("RSA")},
    };
    for (const auto &c : cases) {
        auto key = signing_key_from_pkcs8(c.doc);
        ASSERT_FALSE(key.ok()) << c.name;
        EXPECT_EQ(key.error(), "private key is not EC P-256 in PKCS#8") << c.name;
    }
}

}  // namespace
}  // namespace sorvendale
