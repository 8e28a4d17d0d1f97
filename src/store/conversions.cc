/*
 * Turns raw SQLite column values and stored text into the forms the store returns: ids as UUID
 * text, stored date-times as ISO 8601, and numeric columns as seconds or integers. The date reader
 * walks the text with one shared position. Each helper moves that position only when it succeeds,
 * and any mismatch returns the stored text unchanged. Ids stored as text pass through, made into
 * valid UTF-8. Only 16-byte blobs are formatted, and any other value gives an empty string.
 */
#include "store/conversions.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/uuid.h"

namespace lirk_mcp::store {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` decimal digits at `pos` and advances past them.
std::optional<int> fixed_digits(std::string_view text, std::size_t& pos, std::size_t width) {
  if (text.size() - pos < width) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return value;
}

// Consumes one expected character. At the end of the text, or on any other character, it fails and
// leaves pos unchanged.
bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, which iso8601 checks before calling.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

}  // namespace

// Text ids are returned as stored, so their case is kept. A blob is formatted in upper case, and
// NULL or a number gives "".
std::string decode_uuid(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      const std::string_view bytes(text != nullptr ? text : "",
                                   static_cast<std::size_t>(sqlite3_value_bytes(value)));
      return is_valid_utf8(bytes) ? std::string(bytes) : to_valid_utf8(bytes);
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      // SQLite may return a null pointer for a zero-length blob, so that case gives "" without
      // forming a span.
      if (data == nullptr) return "";
      return decode_uuid_blob(std::span<const std::uint8_t>(data, size));
    }
    default:
      return "";
  }
}

// Any length other than 16, such as a 15-byte blob, gives "".
std::string decode_uuid_blob(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 16) return "";
  Uuid uuid;
  std::copy(bytes.begin(), bytes.end(), uuid.bytes.begin());
  return format_uuid_upper(uuid);
}

// Example: "2025-03-14 09:26:53.870" becomes "2025-03-14T09:26:53Z", dropping the fraction. "not a
// date" and "2025-02-29 00:00:00" (not a leap year) come back as stored. A seconds value of 60 is
// accepted.
std::string iso8601(std::string_view stored) {
  std::size_t pos = 0;
  const std::optional<int> year = fixed_digits(stored, pos, 4);
  if (!year || !expect(stored, pos, '-')) return std::string(stored);
  const std::optional<int> month = fixed_digits(stored, pos, 2);
  if (!month || *month < 1 || *month > 12 || !expect(stored, pos, '-')) return std::string(stored);
  const std::optional<int> day = fixed_digits(stored, pos, 2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month) || !expect(stored, pos, ' ')) {
    return std::string(stored);
  }
  const std::optional<int> hour = fixed_digits(stored, pos, 2);
  if (!hour || *hour > 23 || !expect(stored, pos, ':')) return std::string(stored);
  const std::optional<int> minute = fixed_digits(stored, pos, 2);
  if (!minute || *minute > 59 || !expect(stored, pos, ':')) return std::string(stored);
  const std::optional<int> second = fixed_digits(stored, pos, 2);
  if (!second || *second > 60) return std::string(stored);
  const std::size_t time_end = pos;
  if (pos < stored.size()) {
    // The fraction: a dot and at least one digit, up to the end of the text.
    if (!expect(stored, pos, '.') || pos == stored.size()) return std::string(stored);
    for (; pos < stored.size(); ++pos) {
      if (!is_digit(stored[pos])) return std::string(stored);
    }
  }
  std::string out(stored.substr(0, time_end));
  // The date part is always exactly 10 characters, so index 10 is the space that separates date
  // and time.
  out[10] = 'T';
  out.push_back('Z');
  return out;
}

// Text, blob and NULL all read as 0.0 seconds rather than failing.
double lenient_seconds(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_FLOAT:
      return sqlite3_value_double(value);
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_value_int64(value));
    default:
      return 0.0;
  }
}

// Reals are truncated toward zero: 2.9 gives 2 and -2.9 gives -2. 1e19, infinities and NaN give
// nullopt, as do text, blob and NULL.
std::optional<std::int64_t> lenient_integer(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_value_int64(value));
    case SQLITE_FLOAT: {
      const double real = sqlite3_value_double(value);
      // -2^63 is exact in a double; 2^63 is the first value out of range. NaN fails both.
      constexpr double kLimit = 9223372036854775808.0;
      if (!(real >= -kLimit && real < kLimit)) return std::nullopt;
      return static_cast<std::int64_t>(std::trunc(real));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace lirk_mcp::store
