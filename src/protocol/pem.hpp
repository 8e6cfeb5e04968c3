#pragma once
// The textual encoding of RFC 7468 ("-----BEGIN label-----" ... "-----END label-----").

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace sorvendale {

// Begin line, the Base64 of `bytes` in lines of 64 characters, end line; each line ends "\n".
std::string pem_encode(std::string_view label, std::string_view bytes);

// The bytes between the first begin line for `label` and the first end line after it: every
// Unicode White_Space character removed, then strict Base64. Text outside the lines is ignored.
Result<std::string> pem_decode(std::string_view text, std::string_view label);

}  // namespace sorvendale
