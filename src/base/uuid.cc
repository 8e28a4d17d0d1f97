/*
 * Turns UUID text into 16 bytes and back. parse_uuid picks the form by length alone, removes
 * braces or the prefix, and passes 32 or 36 characters to parse_digits, which fills the bytes two
 * hexadecimal digits at a time. format writes two digits per byte, with a hyphen before bytes 4,
 * 6, 8 and 10.
 */
#include "base/uuid.h"

namespace lirk_mcp {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  Uuid uuid;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // In the 36-character form, positions 8, 13, 18 and 23 must hold hyphens, and every other
    // position a digit.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return Error("invalid group separator at position " + std::to_string(i));
      continue;
    }
    const int value = hex_value(c);
    if (value < 0) return Error("invalid character at position " + std::to_string(i));
    // An even digit fills the high half of its byte and an odd one the low half, so "0f" gives
    // 0x0F; this works because the bytes start at zero.
    uuid.bytes[digit / 2] =
        static_cast<std::uint8_t>(uuid.bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  return uuid;
}

std::string format(const Uuid& uuid, const char* digits) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    // The high half comes first, so 0x0F is written as "0F".
    out.push_back(digits[uuid.bytes[i] >> 4]);
    out.push_back(digits[uuid.bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace

Result<Uuid> parse_uuid(std::string_view text) {
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  // The length alone decides the form, so a 36-character text without hyphens fails at position 8.
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return parse_digits(text.substr(1, 36), true);
  }
  // starts_with compares case-sensitively, so an upper-case prefix is refused.
  if (text.size() == 45 && text.starts_with(kUrnPrefix)) {
    return parse_digits(text.substr(kUrnPrefix.size()), true);
  }
  return Error(
      "invalid length " + std::to_string(text.size()) +
      ": expected 32 digits, 36 characters in 8-4-4-4-12 groups, braces or a urn:uuid: prefix");
}

std::string format_uuid_upper(const Uuid& uuid) { return format(uuid, "0123456789ABCDEF"); }
std::string format_uuid_lower(const Uuid& uuid) { return format(uuid, "0123456789abcdef"); }

}  // namespace lirk_mcp
