#pragma once
// Value conversions shared by every query of the store and the search: ids to text, stored
// date-times to the form clients see, and the lenient number readings. None of them can fail.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lirk_mcp::sqlite {

// An id column as text: TEXT as it is (invalid UTF-8 replaced by U+FFFD); a 16-byte BLOB
// as a hyphenated UUID with upper-case digits, in storage order; anything else (NULL,
// numbers, a BLOB of another length) as the empty text.
std::string decode_uuid(sqlite3_value* value);

// decode_uuid of a BLOB: the UUID of exactly 16 bytes, else the empty text.
std::string decode_uuid_blob(std::span<const std::uint8_t> bytes);

// A stored date-time "YYYY-MM-DD HH:MM:SS" with an optional fraction ("." and one or more
// digits) rewritten as "YYYY-MM-DDTHH:MM:SSZ": the fraction is dropped, no zone conversion
// is made. The date and time must be real (month 1-12, a day the month has, hour 0-23,
// minute 0-59, second 0-59, or 60 for a leap second, which is kept). Any other text is
// returned unchanged.
std::string iso8601(std::string_view stored);

// Seconds stored as REAL or INTEGER; anything else reads as 0.0.
double lenient_seconds(sqlite3_value* value);

// An INTEGER as it is; a REAL in [-2^63, 2^63) truncated toward zero; anything else
// (NULL, TEXT, BLOB, an out-of-range or NaN REAL) is absent.
std::optional<std::int64_t> lenient_integer(sqlite3_value* value);

}  // namespace lirk_mcp::sqlite
