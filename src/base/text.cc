/*
 * UTF-8 helpers: checking and repairing byte strings, decoding and encoding code points, trimming
 * Unicode white space and taking a prefix by characters. valid_sequence_length is the strict
 * check. is_valid_utf8, to_valid_utf8 and trim_white_space rely on it, and trim_white_space
 * decodes only sequences it has accepted.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>

namespace lirk_mcp {
namespace {

// Length of the valid UTF-8 sequence starting at `pos`, or 0 when the bytes there do not
// start one. Follows the well-formed byte sequence table of the Unicode standard.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos,
                                  std::size_t* maximal_prefix) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  *maximal_prefix = 1;
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  // lo and hi narrow the second byte only: E0 needs A0 to BF and F0 needs 90 to BF, so no overlong
  // forms; ED stops at 9F, so no surrogates; F4 stops at 8F, so nothing above U+10FFFF. C0, C1, F5
  // to FF and lone continuation bytes start nothing.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // maximal_prefix grows with each accepted byte, so on failure it is the length of the valid
  // start to skip: E2 82 followed by 'x' gives 2.
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= s.size()) return 0;
    const std::uint8_t b = byte(pos + i);
    const std::uint8_t min = i == 1 ? lo : 0x80;
    const std::uint8_t max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    *maximal_prefix = i + 1;
  }
  return length;
}

}  // namespace

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Expects a valid sequence at pos, as trim_white_space checks first. The lead byte gives the
// length and mask: E2 80 A8 builds 0x2, then 0x80, then 0x2028.
char32_t decode_utf8_at(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length && pos + i < text.size(); ++i)
    c = (c << 6) | (byte(pos + i) & 0x3F);
  pos += length;
  return c;
}

// Encodes a code point in its shortest form: 0xE9 gives C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t prefix = 0;
    const std::size_t length = valid_sequence_length(text, begin, &prefix);
    if (length == 0) break;
    std::size_t pos = begin;
    if (!is_white_space(decode_utf8_at(text, pos))) break;
    begin = pos;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // White space characters are at most three bytes long.
    bool trimmed = false;
    // Tries the shortest length first, and the first valid sequence ending at `end` decides.
    // U+3000 (E3 80 80) fails at lengths 1 and 2 and is found at 3. An invalid tail stops
    // trimming.
    for (std::size_t length = 1; length <= 3 && length <= end - begin; ++length) {
      std::size_t prefix = 0;
      const std::size_t start = end - length;
      if (valid_sequence_length(text, start, &prefix) != length) continue;
      std::size_t pos = start;
      if (is_white_space(decode_utf8_at(text, pos))) {
        end = start;
        trimmed = true;
      }
      break;
    }
    if (!trimmed) break;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[pos]) < 0x80) {
      ++pos;
      // Most text is ASCII: skip it eight bytes at a time.
      while (pos + 8 <= bytes.size()) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + pos, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) break;
        pos += 8;
      }
      continue;
    }
    std::size_t prefix = 0;
    const std::size_t length = valid_sequence_length(bytes, pos, &prefix);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t prefix = 0;
    const std::size_t length = valid_sequence_length(bytes, pos, &prefix);
    // Each invalid start becomes one U+FFFD and skips its maximal valid prefix, at least one byte,
    // so the loop always advances.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      pos += prefix;
    } else {
      out.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

// Steps by the length each lead byte announces and clamps to the text, so a sequence cut off at
// the end ends the prefix there.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    const auto b = static_cast<std::uint8_t>(text[pos]);
    pos += b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  }
  return text.substr(0, pos < text.size() ? pos : text.size());
}

}  // namespace lirk_mcp
