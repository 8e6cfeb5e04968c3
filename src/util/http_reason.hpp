#pragma once

#include <string_view>

namespace sorvendale {

// The standard reason phrase of an HTTP status code ("Not Found" for 404); empty when the code
// has none.
std::string_view reason_phrase(int status);

}  // namespace sorvendale
