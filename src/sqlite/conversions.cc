/*
 * Converts SQLite column values into the text and numbers the records carry, without ever failing.
 * Ids become text or hyphenated upper-case UUIDs. Stored date-times become the T...Z form when the
 * date parser accepts them. Numeric columns fall back to 0.0 or to an absent value when their
 * storage kind does not fit.
 */
#include "sqlite/conversions.h"

#include <algorithm>
#include <cmath>

#include "base/stored_date.h"
#include "base/text.h"
#include "base/uuid.h"

namespace lirk_mcp::sqlite {

std::string decode_uuid(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      // A null text pointer is read as empty. The byte count is taken after sqlite3_value_text, so
      // it counts the UTF-8 bytes of that text.
      const std::string_view bytes(text != nullptr ? text : "",
                                   static_cast<std::size_t>(sqlite3_value_bytes(value)));
      // Invalid UTF-8 is repaired, so the returned text is always valid UTF-8.
      return is_valid_utf8(bytes) ? std::string(bytes) : to_valid_utf8(bytes);
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      // SQLite gives a null pointer for a zero-length blob, which reads as empty text.
      if (data == nullptr) return "";
      return decode_uuid_blob(std::span<const std::uint8_t>(data, size));
    }
    default:
      return "";
  }
}

std::string decode_uuid_blob(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 16) return "";
  Uuid uuid;
  // Bytes are copied in storage order with no swapping: X'0F1E2D3C…' gives "0F1E2D3C-…".
  std::copy(bytes.begin(), bytes.end(), uuid.bytes.begin());
  return format_uuid_upper(uuid);
}

std::string iso8601(std::string_view stored) {
  if (!parse_stored_date_time(stored)) return std::string(stored);
  // The parser accepted exactly "YYYY-MM-DD HH:MM:SS" and an optional fraction, which is dropped.
  std::string out(stored.substr(0, 19));
  out[10] = 'T';
  out.push_back('Z');
  return out;
}

double lenient_seconds(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_FLOAT:
      return sqlite3_value_double(value);
    case SQLITE_INTEGER:
      // Integers beyond 2^53 lose precision in the double.
      return static_cast<double>(sqlite3_value_int64(value));
    default:
      return 0.0;
  }
}

std::optional<std::int64_t> lenient_integer(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_value_int64(value));
    case SQLITE_FLOAT: {
      const double real = sqlite3_value_double(value);
      // -2^63 is exact in a double; 2^63 is the first value out of range. NaN fails both.
      constexpr double kLimit = 9223372036854775808.0;
      // The negated form of the comparison lets NaN fall through to the absent value.
      if (!(real >= -kLimit && real < kLimit)) return std::nullopt;
      // Truncation is toward zero, so -13.9 gives -13.
      return static_cast<std::int64_t>(std::trunc(real));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace lirk_mcp::sqlite
