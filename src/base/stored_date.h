#pragma once
// The app's stored date-time form, "YYYY-MM-DD HH:MM:SS" with an optional fraction of a
// second, read strictly: one parser for every place that reads it.

#include <optional>
#include <string_view>

namespace lirk_mcp {

struct StoredDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Parses exactly "YYYY-MM-DD HH:MM:SS" followed, optionally, by "." and one or more digits,
// and nothing else: no sign, no zone, no surrounding space. The date and time must exist
// (month 1-12, a day the month has, hour 0-23, minute 0-59, second 0-59 or 60 for a leap
// second). The fraction is read and dropped.
std::optional<StoredDateTime> parse_stored_date_time(std::string_view text);

}  // namespace lirk_mcp
