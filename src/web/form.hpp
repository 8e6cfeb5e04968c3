#pragma once
// Decoding of query strings and application/x-www-form-urlencoded bodies.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvendale {

// (name, value) pairs in the order they were written; a repeated name gives a further pair.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits on "&", skips empty pieces, decodes each remaining piece with `parse_form_pair`.
FormPairs parse_form(std::string_view text);

// Splits one piece at its first "=" (no "=": all of it is the name, the value is empty) and
// decodes both sides with `percent_decode`.
std::pair<std::string, std::string> parse_form_pair(std::string_view piece);

// "+" is a space, "%" and two hex digits is that byte, any other "%" stays as it is; the bytes
// are then read as UTF-8 with invalid sequences replaced by U+FFFD. Never fails.
std::string percent_decode(std::string_view text);

// The value of the first pair named exactly `name` (case-sensitive); empty when there is none.
std::string pair_value(const FormPairs &pairs, std::string_view name);

}  // namespace sorvendale
