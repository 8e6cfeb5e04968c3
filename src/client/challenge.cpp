/*
 * Builds the challenge text and signs it, giving the signature as Base64 text.
 */
#include "client/challenge.hpp"

#include "protocol/base64.hpp"

namespace sorvendale {

// Nonce "abc" and device id "d1" give "sorvendale-challenge-v1|abc|d1".
std::string challenge_text(std::string_view nonce, std::string_view device_id) {
    std::string text(k_signing_label);
    text += '|';
    text += nonce;
    text += '|';
    text += device_id;
    return text;
}

Result<std::string> challenge_signature(const SigningKey &key, std::string_view nonce,
                                        std::string_view device_id) {
    auto signature = key.sign(challenge_text(nonce, device_id));
    // The caller gets this fixed text whatever the reason for the failure.
    if (!signature) return fail("signing failed");
    return base64_encode(*signature);
}

}  // namespace sorvendale
