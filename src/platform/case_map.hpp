#pragma once
// Unicode case mapping of UTF-8 text.

#include <string>
#include <string_view>

namespace sorvendale::platform {

// The full lower case of `utf8`, independent of any language: capital sigma becomes the final
// form at the end of a word, capital I with dot above an i with a combining dot. ICU's mapping
// where the build has ICU; on Windows the system's invariant mapping completed by those two.
std::string lower_case(std::string_view utf8);

}  // namespace sorvendale::platform
