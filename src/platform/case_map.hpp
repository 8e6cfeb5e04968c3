#pragma once
// Unicode case mapping of UTF-8 text.

#include <string>
#include <string_view>

namespace sorvendale::platform {

// The full lower case of `utf8`, independent of any language: capital sigma becomes the final
// form at the end of a word, capital I with dot above an i with a combining dot (ICU's root
// locale mapping, on every system).
std::string lower_case(std::string_view utf8);

}  // namespace sorvendale::platform
