/*
 * Table-driven tests for the argument rules: lenient limit reading, limit clamping, conversation
 * id parsing, the status filter, and the trimming and cutting of search queries and name filters.
 * Each test lists inputs with the expected result or exact error message and loops over them under
 * SCOPED_TRACE, so a failure names its case. Refusals are checked for both message text and
 * InvalidArgument kind, because clients receive the message unchanged.
 */
#include "args/rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace lirk_mcp::args {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Builds long inputs; with a multi-byte piece the result has `times` characters but more bytes.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(LenientLimitTest, ReadsEveryJsonValue) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> want;
  };
  // String digits accumulate as a negative value, so "-9223372036854775808" reaches the minimum
  // exactly, while "9223372036854775808" reaches it too but cannot be negated and so is absent. A
  // space, a point or an exponent makes a string absent, whereas the same values sent as JSON
  // numbers are truncated or clamped.
  const Case cases[] = {
      {"7", 7},
      {"0", 0},
      {"-3", -3},
      {"10000", 10000},
      {"9223372036854775807", kMax},
      {"18446744073709551615", kMax},  // u64 max
      {"-9223372036854775808", kMin},
      {"7.9", 7},
      {"-7.9", -7},
      {"7.0", 7},
      {"1e30", kMax},
      {"-1e30", kMin},
      {"1e2", 100},
      {"99999999999999999999999", kMax},  // beyond u64: read as a float
      {"\"7\"", 7},
      {"\"+7\"", 7},
      {"\"007\"", 7},
      {"\"-3\"", -3},
      {"\"-0\"", 0},
      {"\"9223372036854775807\"", kMax},
      {"\"-9223372036854775808\"", kMin},
      {"\"9223372036854775808\"", std::nullopt},
      {"\"-9223372036854775809\"", std::nullopt},
      {"\"7.0\"", std::nullopt},
      {"\" 7\"", std::nullopt},
      {"\"7 \"", std::nullopt},
      {"\"1e30\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"+\"", std::nullopt},
      {"\"-\"", std::nullopt},
      {"\"+-7\"", std::nullopt},
      {"\"0x10\"", std::nullopt},
      {"\"\xd9\xa7\"", std::nullopt},  // ARABIC-INDIC DIGIT SEVEN is not an ASCII digit
      {"true", std::nullopt},
      {"false", std::nullopt},
      {"null", std::nullopt},
      {"[7]", std::nullopt},
      {"{\"limit\":7}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(lenient_limit(nlohmann::json::parse(c.json)), c.want);
  }
}

TEST(ResolveLimitTest, ClampsToTheToolRangeAndFallsBackToItsDefault) {
  // The ranges of the three listing tools.
  constexpr LimitRange kConversations{200, 50};
  constexpr LimitRange kSearch{100, 20};
  constexpr LimitRange kPeople{500, 100};
  struct Case {
    const char* name;
    std::optional<std::int64_t> limit;
    LimitRange range;
    std::int64_t want;
  };
  // Values are raised to at least 1 and lowered to the range's maximum, so 0, -3 and the minimum
  // all give 1, while 10000 gives 200 or 100 depending on the tool; the default applies only when
  // no limit was given.
  const Case cases[] = {
      {"absent conversations", std::nullopt, kConversations, 50},
      {"absent search", std::nullopt, kSearch, 20},
      {"absent people", std::nullopt, kPeople, 100},
      {"zero", 0, kConversations, 1},
      {"negative", -3, kConversations, 1},
      {"most negative", kMin, kPeople, 1},
      {"inside", 7, kConversations, 7},
      {"at the maximum", 100, kSearch, 100},
      {"above conversations", 10000, kConversations, 200},
      {"above search", 10000, kSearch, 100},
      {"above people", 5000, kPeople, 500},
      {"largest", kMax, kPeople, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_limit(c.limit, c.range), c.want);
  }
}

TEST(RequireUuidTest, AcceptsOnlyTheHyphenatedFormInAnyCase) {
  // Every accepted case must format back to this lower-case string, so upper and mixed case name
  // the same id.
  const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  struct Case {
    const char* name;
    std::optional<std::string> id;
    bool accepted;
  };
  // The trimmed text must parse and also equal its own hyphenated formatting, ignoring case. That
  // comparison is what refuses braces, the urn form and bare digits. Trimming removes Unicode
  // white space such as the trailing ideographic space, but never a space inside the id.
  const Case cases[] = {
      {"lower case", lower, true},
      {"upper case", upper, true},
      {"mixed case", "0f8FAD5b-d9CB-469f-A165-70867728950e", true},
      {"surrounding white space", " \t" + upper + "\n\u3000", true},
      {"no hyphens", "0f8fad5bd9cb469fa16570867728950e", false},
      {"braces", "{" + lower + "}", false},
      {"urn", "urn:uuid:" + lower, false},
      {"misplaced hyphen", "0f8fad5bd-9cb-469f-a165-70867728950e", false},
      {"not hex", "0g8fad5b-d9cb-469f-a165-70867728950e", false},
      {"too short", lower.substr(1), false},
      {"inner space", "0f8fad5b-d9cb-469f-a165 70867728950e", false},
      {"empty", "", false},
      {"only spaces", "   ", false},
      {"absent", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Uuid> got = require_uuid(c.id);
    ASSERT_EQ(got.ok(), c.accepted);
    if (got) {
      EXPECT_EQ(format_uuid_lower(*got), lower);
    } else {
      EXPECT_EQ(got.error().message(), "Argument 'id' must be a valid conversation id (UUID).");
      EXPECT_EQ(got.error().kind(), ErrorKind::InvalidArgument);
    }
  }
}

TEST(OptionalStatusTest, AcceptsTheSevenNamesExactly) {
  const std::string valid =
      "Valid values: capturing, transcribing, transcribed, diarized, summarizing, complete, "
      "failed.";
  struct Case {
    const char* name;
    std::optional<std::string> status;
    std::optional<std::string> filter;  // when accepted
    std::optional<std::string> message;
  };
  // Matching is exact, with no trimming or case folding, so "Complete" and " complete" fail. Only
  // an absent value or the empty string means no filter; a single space is not empty and so is
  // unknown.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      {"complete", "complete", "complete", std::nullopt},
      {"capturing", "capturing", "capturing", std::nullopt},
      {"failed", "failed", "failed", std::nullopt},
      {"capital letter", "Complete", std::nullopt, "Unknown status 'Complete'. " + valid},
      {"leading space", " complete", std::nullopt, "Unknown status ' complete'. " + valid},
      {"only a space", " ", std::nullopt, "Unknown status ' '. " + valid},
      {"other", "done", std::nullopt, "Unknown status 'done'. " + valid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::optional<std::string>> got = optional_status(c.status);
    if (c.message) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), *c.message);
      EXPECT_EQ(got.error().kind(), ErrorKind::InvalidArgument);
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, c.filter);
    }
  }
}

TEST(SearchQueryTest, TrimsAndCutsByCharacters) {
  const std::string long_ascii = repeat("a", 300);
  // 250 two-byte letters are 500 bytes; the cut counts characters, so it keeps 200 whole letters,
  // 400 bytes.
  const std::string long_hebrew = repeat("\xd7\xa9", 250);  // U+05E9, two bytes each
  // The cut lands right after a space; the space stays.
  const std::string space_at_cut = repeat("a", 199) + " " + repeat("b", 50);
  struct Case {
    const char* name;
    std::optional<std::string> query;
    std::optional<std::string> want;  // absent: the missing-query message
  };
  // Trimming happens before the 200-character cut, so a space that lands last after cutting stays.
  // Input that is blank, including only Unicode white space, is refused like an absent query.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"only spaces", "   ", std::nullopt},
      {"only unicode white space", "\u00a0\u2003\u3000\u0085", std::nullopt},
      {"trimmed", "  budget review \n", "budget review"},
      {"inner spaces kept", "a   b", "a   b"},
      {"exactly 200", repeat("x", 200), repeat("x", 200)},
      {"300 ascii", long_ascii, repeat("a", 200)},
      {"250 hebrew letters", long_hebrew, repeat("\xd7\xa9", 200)},
      {"no trim after the cut", space_at_cut, repeat("a", 199) + " "},
      {"punctuation passes", "?!.", "?!."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> got = search_query(c.query);
    if (!c.want) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), "Missing required 'query' argument.");
      EXPECT_EQ(got.error().kind(), ErrorKind::InvalidArgument);
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, *c.want);
    }
  }
}

TEST(NameFilterTest, TrimsCutsAndTreatsBlankAsNoFilter) {
  struct Case {
    const char* name;
    std::optional<std::string> search;
    std::optional<std::string> want;
  };
  // Same trimming and cutting as the search query, but an absent or blank filter means no filter
  // rather than an error, and a percent sign passes through unchanged.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"blank", "  \t", std::nullopt},
      {"trimmed", " Ann ", "Ann"},
      {"percent kept", "50%", "50%"},
      {"300 characters", repeat("n", 300), repeat("n", 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_filter(c.search), c.want);
  }
}

TEST(SearchQueryTest, RepairsInvalidUtf8BeforeCutting) {
  // Clients send valid UTF-8; a stray byte must still not let the cut split a character.
  const std::string query = repeat("\xd7\xa9", 199) + "\xff" + repeat("\xd7\xa9", 5);
  const Result<std::string> got = search_query(query);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, repeat("\xd7\xa9", 199) + "\xef\xbf\xbd");
}

}  // namespace
}  // namespace lirk_mcp::args
