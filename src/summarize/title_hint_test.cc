/*
 * Table tests for title_hint and trimmed_non_empty. They cover which stored dates parse, how the
 * rebuilt automatic title is formatted around midnight, noon, leap days and padded years, and that
 * only a byte-exact automatic title is dropped, while every other non-blank title comes back
 * trimmed.
 */
#include "summarize/title_hint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lirk_mcp::summarize {
namespace {

TEST(TitleHintTest, DropsTheAutomaticTitleAndBlankTitles) {
  struct Case {
    const char* name;
    std::string title;
    std::string date;
    std::optional<std::string> want;
  };
  // Seconds and any number of fraction digits are accepted but ignored; a leap second of 60
  // parses; a year below 1000 is padded to four digits in the title.
  const Case cases[] = {
      {"automatic title", "Lirk Mar 5, 2025 at 3:07 PM", "2025-03-05 15:07:00", std::nullopt},
      {"leading space is the user's own", " Lirk Mar 5, 2025 at 3:07 PM", "2025-03-05 15:07:00",
       "Lirk Mar 5, 2025 at 3:07 PM"},
      {"trailing space is the user's own", "Lirk Mar 5, 2025 at 3:07 PM ", "2025-03-05 15:07:00",
       "Lirk Mar 5, 2025 at 3:07 PM"},
      {"other date", "Lirk Mar 5, 2025 at 3:07 PM", "2025-03-05 15:08:00",
       "Lirk Mar 5, 2025 at 3:07 PM"},
      {"user title trimmed", "\u00A0 Budget review\n", "2025-03-05 15:07:00", "Budget review"},
      {"blank", " \t\u3000 ", "2025-03-05 15:07:00", std::nullopt},
      {"empty", "", "2025-03-05 15:07:00", std::nullopt},
      {"midnight", "Lirk Jan 1, 2024 at 12:00 AM", "2024-01-01 00:00:00", std::nullopt},
      {"noon", "Lirk Jan 1, 2024 at 12:00 PM", "2024-01-01 12:00:00", std::nullopt},
      {"one in the morning", "Lirk Dec 31, 2024 at 1:05 AM", "2024-12-31 01:05:59", std::nullopt},
      {"zero-padded day is not automatic", "Lirk Mar 05, 2025 at 3:07 PM", "2025-03-05 15:07:00",
       "Lirk Mar 05, 2025 at 3:07 PM"},
      {"zero-padded hour is not automatic", "Lirk Mar 5, 2025 at 03:07 PM", "2025-03-05 15:07:00",
       "Lirk Mar 5, 2025 at 03:07 PM"},
      {"fraction of a second", "Lirk Sep 9, 2025 at 11:59 PM", "2025-09-09 23:59:59.123",
       std::nullopt},
      {"long fraction", "Lirk Sep 9, 2025 at 11:59 PM", "2025-09-09 23:59:59.123456789012",
       std::nullopt},
      {"leap day", "Lirk Feb 29, 2024 at 9:30 AM", "2024-02-29 09:30:00", std::nullopt},
      {"leap day of a 400th year", "Lirk Feb 29, 2000 at 9:30 AM", "2000-02-29 09:30:00",
       std::nullopt},
      {"year padded to four digits", "Lirk Jul 4, 0999 at 6:00 PM", "0999-07-04 18:00:00",
       std::nullopt},
      {"leap second", "Lirk Dec 31, 2016 at 11:59 PM", "2016-12-31 23:59:60", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(title_hint(c.title, c.date), c.want);
  }
}

// A date that does not parse disables the automatic-title test, so the title is kept even
// when it reads like the title the date would have had.
TEST(TitleHintTest, UnparsableDateKeepsAnyNonBlankTitle) {
  struct Case {
    const char* name;
    std::string title;
    std::string date;
  };
  // Each date here fails to parse: the format must be exactly "YYYY-MM-DD HH:MM:SS" with optional
  // ".digits", and impossible calendar dates and times are rejected. The titles need only be text;
  // the month cases have no abbreviation to show.
  const Case cases[] = {
      {"empty date", "Lirk Mar 5, 2025 at 3:07 PM", ""},
      {"not a date", "Lirk Mar 5, 2025 at 3:07 PM", "yesterday"},
      {"ISO T separator", "Lirk Mar 5, 2025 at 3:07 PM", "2025-03-05T15:07:00"},
      {"zone suffix", "Lirk Mar 5, 2025 at 3:07 PM", "2025-03-05 15:07:00Z"},
      {"no seconds", "Lirk Mar 5, 2025 at 3:07 PM", "2025-03-05 15:07"},
      {"dot without digits", "Lirk Mar 5, 2025 at 3:07 PM", "2025-03-05 15:07:00."},
      {"comma fraction", "Lirk Mar 5, 2025 at 3:07 PM", "2025-03-05 15:07:00,5"},
      {"single-digit month", "Lirk Mar 5, 2025 at 3:07 PM", "2025-3-05 15:07:00"},
      {"leading space", "Lirk Mar 5, 2025 at 3:07 PM", " 2025-03-05 15:07:00"},
      {"month 13", "Lirk  0, 2025 at 3:07 PM", "2025-13-05 15:07:00"},
      {"month 0", "Lirk  5, 2025 at 3:07 PM", "2025-00-05 15:07:00"},
      {"day 0", "Lirk Mar 0, 2025 at 3:07 PM", "2025-03-00 15:07:00"},
      {"April 31", "Lirk Apr 31, 2025 at 3:07 PM", "2025-04-31 15:07:00"},
      {"Feb 29 of a common year", "Lirk Feb 29, 2025 at 3:07 PM", "2025-02-29 15:07:00"},
      {"Feb 29 of a century year", "Lirk Feb 29, 1900 at 3:07 PM", "1900-02-29 15:07:00"},
      {"hour 24", "Lirk Mar 5, 2025 at 12:00 AM", "2025-03-05 24:00:00"},
      {"minute 60", "Lirk Mar 5, 2025 at 3:60 PM", "2025-03-05 15:60:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unparsable dates still trim and still drop blank titles, as the second and third checks
    // show.
    EXPECT_EQ(title_hint(c.title, c.date), c.title);
    EXPECT_EQ(title_hint("  " + c.title + "\n", c.date), c.title);
    EXPECT_EQ(title_hint(" \n ", c.date), std::nullopt);
  }
}

TEST(TrimmedNonEmptyTest, TrimsWhiteSpaceAndDropsBlankText) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> want;
  };
  // U+2028 and U+00A0 are White_Space and get trimmed; U+200B is not, so it survives as content.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"spaces and line breaks", "  \n\r\n\t \u2028", std::nullopt},
      {"surrounding white space", "\n  Ask about the budget.\n\n", "Ask about the budget."},
      {"inner lines kept", " first\n\nsecond \n", "first\n\nsecond"},
      {"non-breaking space trimmed", "\u00A0note\u00A0", "note"},
      {"zero width space is not white space", "\u200B", "\u200B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string_view> text =
        c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(trimmed_non_empty(text), c.want);
  }
}

}  // namespace
}  // namespace lirk_mcp::summarize
