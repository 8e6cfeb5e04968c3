#pragma once
// The one JSON string form that the system writes (config.json and protocol frames).

#include <string>
#include <string_view>

namespace sorvendale::json {

// Appends `text` as a JSON string: \" and \\, control characters as \b \t \n \f \r or \u00xx
// (lower-case hex), everything else as its UTF-8 bytes ("/", DEL and non-ASCII unescaped).
// Invalid UTF-8 is written as U+FFFD so that the output is always valid JSON.
void append_string(std::string &out, std::string_view text);

}  // namespace sorvendale::json
