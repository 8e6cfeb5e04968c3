/*
 * Checks the text a device signs to answer a challenge, and the signature made over it. Empty
 * parts keep their bars.
 */
#include "client/challenge.hpp"

#include <gtest/gtest.h>

#include "protocol/base64.hpp"
#include "support/key_check.hpp"

namespace sorvendale {
namespace {

TEST(Challenge, TextIsLabelNonceAndDeviceIdJoinedByBars) {
    EXPECT_EQ(challenge_text("qq", "dd"), "sorvendale-challenge-v1|qq|dd");
    EXPECT_EQ(challenge_text("", "dd"), "sorvendale-challenge-v1||dd");
}

TEST(Challenge, SignatureIsBase64OfADerSignatureOfTheText) {
    auto key = signing_key_from_pkcs8(*generate_pkcs8_key());
    ASSERT_TRUE(key.ok());
    auto signature = challenge_signature(*key, "n0nce", "dev_1");
    ASSERT_TRUE(signature.ok());
    auto der = base64_decode(*signature);
    ASSERT_TRUE(der.ok()) << *signature;
    // Verified with the public key and not compared with fixed bytes, since ECDSA signatures may
    // differ between runs. Another device id must fail.
    EXPECT_TRUE(testing::verify_p256(public_key_spki(*key), "sorvendale-challenge-v1|n0nce|dev_1", *der));
    EXPECT_FALSE(testing::verify_p256(public_key_spki(*key), "sorvendale-challenge-v1|n0nce|dev_2", *der));
}

}  // namespace
}  // namespace sorvendale
