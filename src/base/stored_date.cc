/*
 * Parses the stored date-time form strictly, field by field with fixed widths, and only then
 * checks that the date and time exist.
 */
#include "base/stored_date.h"

#include <array>
#include <cstddef>

namespace lirk_mcp {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` ASCII digits at `pos` and advances past them.
std::optional<int> read_digits(std::string_view text, std::size_t& pos, std::size_t width) {
  // pos never passes the end, since reads advance only over bytes they checked, so the subtraction
  // cannot wrap; too few bytes left means no value.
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

bool read_char(std::string_view text, std::size_t& pos, char want) {
  if (pos >= text.size() || text[pos] != want) return false;
  ++pos;
  return true;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

}  // namespace

std::optional<StoredDateTime> parse_stored_date_time(std::string_view text) {
  std::size_t pos = 0;
  const std::optional<int> year = read_digits(text, pos, 4);
  if (!year || !read_char(text, pos, '-')) return std::nullopt;
  const std::optional<int> month = read_digits(text, pos, 2);
  if (!month || !read_char(text, pos, '-')) return std::nullopt;
  const std::optional<int> day = read_digits(text, pos, 2);
  if (!day || !read_char(text, pos, ' ')) return std::nullopt;
  const std::optional<int> hour = read_digits(text, pos, 2);
  if (!hour || !read_char(text, pos, ':')) return std::nullopt;
  const std::optional<int> minute = read_digits(text, pos, 2);
  if (!minute || !read_char(text, pos, ':')) return std::nullopt;
  const std::optional<int> second = read_digits(text, pos, 2);
  if (!second) return std::nullopt;
  // A dot must be followed by at least one digit: "...:05." is rejected. The digits are skipped,
  // not kept.
  if (read_char(text, pos, '.')) {
    const std::size_t fraction_start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == fraction_start) return std::nullopt;
  }
  // Range checks come only after the whole text has matched the form; anything after the seconds
  // or fraction rejects it.
  if (pos != text.size()) return std::nullopt;
  if (*month < 1 || *month > 12) return std::nullopt;
  // 2024-02-29 passes and 2023-02-29 fails; 1900 is not a leap year and 2000 is.
  if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  // Fields are digits only, so none is negative; a second of 60 is accepted in any minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return StoredDateTime{*year, *month, *day, *hour, *minute, *second};
}

}  // namespace lirk_mcp
