/*
 * title_hint rebuilds the automatic title from the parsed stored date and compares it with the
 * untrimmed title before doing any trimming; when the date does not parse, that step is skipped.
 * trimmed_non_empty does the White_Space trimming, and title_hint also uses it for its final
 * result.
 */
#include "summarize/title_hint.h"

#include <array>
#include <cstddef>

#include "base/stored_date.h"
#include "base/text.h"

namespace lirk_mcp::summarize {
namespace {

constexpr std::array<std::string_view, 12> kMonthAbbreviations = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Left-pads with zeros up to width: year 999 at width 4 gives "0999", and minute 7 at width 2
// gives "07"; a value already that wide is unchanged.
void append_padded(std::string& out, int value, int width) {
  const std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
  out += digits;
}

// The title the app gives a new conversation: "Lirk Mar 5, 2025 at 3:07 PM".
std::string automatic_title(const StoredDateTime& date) {
  std::string title = "Lirk ";
  // month is 1-based, so January (1) indexes entry 0.
  title += kMonthAbbreviations[static_cast<std::size_t>(date.month - 1)];
  title += ' ';
  // Day and hour are unpadded, so "Mar 05" or "03:07" never equals the automatic title.
  title += std::to_string(date.day);
  title += ", ";
  append_padded(title, date.year, 4);
  title += " at ";
  // Maps 0 to 12 AM, 12 to 12 PM and 15 to 3 (PM); seconds are never shown, so any second within
  // the minute matches.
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
  if (const std::optional<StoredDateTime> parsed = parse_stored_date_time(date)) {
    // Exact byte comparison: the automatic title with even one added space does not match and is
    // kept.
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
