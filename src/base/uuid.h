#pragma once
// UUIDs: parsing in the four text forms clients and the app use, and the hyphenated forms
// the program writes.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lirk_mcp {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  // Byte by byte, written out: libc++ 16 has no operator<=> for std::array.
  friend bool operator==(const Uuid& a, const Uuid& b) {
    for (std::size_t i = 0; i < a.bytes.size(); ++i) {
      if (a.bytes[i] != b.bytes[i]) return false;
    }
    return true;
  }
  friend std::strong_ordering operator<=>(const Uuid& a, const Uuid& b) {
    for (std::size_t i = 0; i < a.bytes.size(); ++i) {
      if (a.bytes[i] != b.bytes[i]) return a.bytes[i] <=> b.bytes[i];
    }
    return std::strong_ordering::equal;
  }
};

// Parses the hyphenated 8-4-4-4-12 form, the 32-digit form, the hyphenated form in braces
// and the hyphenated form after "urn:uuid:"; hexadecimal digits of either case. Fails with a
// short reason.
Result<Uuid> parse_uuid(std::string_view text);

// 8-4-4-4-12 with upper-case (or lower-case) hexadecimal digits.
std::string format_uuid_upper(const Uuid& uuid);
std::string format_uuid_lower(const Uuid& uuid);

}  // namespace lirk_mcp
