#include "summarize/title_hint.h"

#include <array>
#include <cstddef>

#include "base/text.h"

namespace lirk_mcp::summarize {
namespace {

struct StoredDate {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};

constexpr std::array<std::string_view, 12> kMonthAbbreviations = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` ASCII digits at `pos` and advances past them.
std::optional<int> read_digits(std::string_view text, std::size_t& pos, std::size_t width) {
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

// Parses the app's stored date form "YYYY-MM-DD HH:MM:SS" with an optional fraction of a
// second ("." and one or more digits), and nothing else: no sign, no zone, no surrounding
// space, and only dates and times that exist.
std::optional<StoredDate> parse_stored_date(std::string_view text) {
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
  if (read_char(text, pos, '.')) {
    const std::size_t fraction_start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == fraction_start) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  if (*month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return StoredDate{*year, *month, *day, *hour, *minute};
}

void append_padded(std::string& out, int value, int width) {
  const std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
  out += digits;
}

// The title the app gives a new conversation: "Lirk Mar 5, 2025 at 3:07 PM".
std::string automatic_title(const StoredDate& date) {
  std::string title = "Lirk ";
  title += kMonthAbbreviations[static_cast<std::size_t>(date.month - 1)];
  title += ' ';
  title += std::to_string(date.day);
  title += ", ";
  append_padded(title, date.year, 4);
  title += " at ";
  const int hour12 = date.hour % 12 == 0 ? 12 : date.hour % 12;
  title += std::to_string(hour12);
  title += ':';
  append_padded(title, date.minute, 2);
  title += date.hour < 12 ? " AM" : " PM";
  return title;
}

}  // namespace

std::optional<std::string> title_hint(std::string_view title, std::string_view date) {
  // Compared before trimming: a title the user edited, even only by a space, is theirs.
  if (const std::optional<StoredDate> parsed = parse_stored_date(date)) {
    if (title == automatic_title(*parsed)) return std::nullopt;
  }
  return trimmed_non_empty(title);
}

std::optional<std::string> trimmed_non_empty(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace lirk_mcp::summarize
