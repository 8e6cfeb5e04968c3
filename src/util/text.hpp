#pragma once
// Small text functions shared by every module: the two quoted forms, hex, trimming, UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvendale {

// A value shown in a command, flag or driver message: "..." with \t \n \r \" \\ escaped and
// other control characters (and DEL) as \xNN. Non-ASCII is copied unchanged.
std::string quote(std::string_view text);

// The quoted form of address, recipient and driver-name messages: "..." with \" \\ \t \r \n \0
// escaped, and characters of the categories Cc Cf Cs Co Cn Zl Zp Zs (but the plain space) and
// Grapheme_Extend characters written as \u{hex}. Invalid UTF-8 reads as U+FFFD.
std::string debug_quote(std::string_view text);

// Two lower-case hex digits per byte.
std::string hex_lower(std::string_view bytes);

// Leading and trailing Unicode White_Space removed (the text must be UTF-8; invalid bytes stay).
std::string_view trim(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// At most `limit` bytes of `text`, cut before a UTF-8 continuation byte so that no character is
// split; the whole text when it is no longer.
std::string truncate_text(std::string_view text, std::size_t limit);

// Decodes the code point at `pos` and advances it; nothing (and one byte skipped) when the
// sequence there is invalid.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t &pos);

// The code points of valid UTF-8 text (invalid sequences as U+FFFD).
std::u32string to_code_points(std::string_view text);

void append_utf8(std::string &out, char32_t cp);

// `text` with &, < and > written as XML character entities (the content of an XML element).
std::string xml_escape(std::string_view text);

// Unicode White_Space property.
bool is_white_space(char32_t cp);

}  // namespace sorvendale
