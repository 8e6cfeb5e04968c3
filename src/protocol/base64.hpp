#pragma once
// Standard Base64 (RFC 4648 section 4: "+" and "/", "=" padding).

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace sorvendale {

std::string base64_encode(std::string_view bytes);

// Strict: the length a multiple of 4, "=" only at the end and exactly as many as needed, no
// character outside the alphabet, and the unused bits of the last character all zero.
Result<std::string> base64_decode(std::string_view text);

}  // namespace sorvendale
