#pragma once
// UTF-8 helpers shared by every module: validation, lossy repair, trimming by the Unicode
// White_Space property and cutting by Unicode scalar values.

#include <cstddef>
#include <string>
#include <string_view>

namespace lirk_mcp {

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text with White_Space characters removed from both ends. Bytes that are not valid
// UTF-8 are never white space, so trimming stops at them.
std::string_view trim_white_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The first `count` Unicode scalar values of valid UTF-8 text (the whole text if shorter).
std::string_view first_chars(std::string_view text, std::size_t count);

// Decodes one scalar value of valid UTF-8 at `pos` and advances `pos` past it.
char32_t decode_utf8_at(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace lirk_mcp
