#pragma once
// The session challenge: the text the device signs and the signature its "hello" carries.

#include <string>
#include <string_view>

#include "protocol/signing_key.hpp"
#include "util/result.hpp"

namespace sorvendale {

// The fixed label that begins every challenge text, the same at the server.
inline constexpr std::string_view k_signing_label = "sorvendale-challenge-v1";

// The label, "|", the server's nonce, "|", the device id of the bridge.
std::string challenge_text(std::string_view nonce, std::string_view device_id);

// The "signature" member of the "hello" answer: standard Base64 (with padding) of the DER
// signature of the challenge text, or "signing failed".
Result<std::string> challenge_signature(const SigningKey &key, std::string_view nonce,
                                        std::string_view device_id);

}  // namespace sorvendale
