/*
 * Checks the value conversions against real SQLite values. The fixture evaluates one SQL
 * expression in an in-memory database, so each conversion sees a value of the stored kind the
 * expression produces: blob, text, integer, real or NULL. The date rewrite needs no database and
 * is checked on plain strings, including calendar edge cases and near-miss forms that must come
 * back unchanged.
 */
#include "sqlite/conversions.h"

#include <gtest/gtest.h>

#include "sqlite/sqlite.h"

namespace lirk_mcp::sqlite {
namespace {

// Evaluates one SQL expression on an in-memory database so the conversions see a real
// column value of the stored kind.
class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* raw = nullptr;
    // The connection is in memory, and db_ takes ownership of the raw handle.
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db_.reset(raw);
  }

  template <typename Fn>
  auto with_value(const std::string& expression, Fn&& fn) {
    // "SELECT expr" yields one row with one column. fn runs while the statement is still alive,
    // because the sqlite3_value belongs to the statement and is gone once it is finalized at
    // return.
    Result<Statement> statement = Statement::prepare(db_.get(), "SELECT " + expression);
    EXPECT_TRUE(statement) << statement.error().chain();
    Result<bool> row = statement->step();
    EXPECT_TRUE(row && *row);
    return fn(statement->value(0));
  }

  Connection db_;
};

TEST(Iso8601Test, RewritesOnlyRealStoredDateTimes) {
  struct Case {
    const char* name;
    const char* stored;
    const char* want;
  };
  // The leap-year cases cover all three rules: 2024 is divisible by 4, 2000 by 400, and 1900 by
  // 100 but not 400. A second of 60 is kept. Any near miss (spaces, a bare dot, a comma, a sign,
  // one-digit fields) comes back unchanged.
  const Case cases[] = {
      {"fraction dropped", "2025-03-14 09:26:53.870", "2025-03-14T09:26:53Z"},
      {"no fraction", "2025-01-02 03:04:05", "2025-01-02T03:04:05Z"},
      {"long fraction", "2025-01-02 03:04:05.123456789012", "2025-01-02T03:04:05Z"},
      {"one fraction digit", "2025-01-02 03:04:05.9", "2025-01-02T03:04:05Z"},
      {"leap day", "2024-02-29 12:00:00", "2024-02-29T12:00:00Z"},
      {"leap day of a 400th year", "2000-02-29 12:00:00", "2000-02-29T12:00:00Z"},
      {"end of the day", "2025-12-31 23:59:59.999", "2025-12-31T23:59:59Z"},
      {"leap second kept", "2016-12-31 23:59:60.5", "2016-12-31T23:59:60Z"},
      {"already in the output form", "2025-01-02T03:04:05Z", "2025-01-02T03:04:05Z"},
      {"a word", "yesterday", "yesterday"},
      {"empty", "", ""},
      {"date only", "2025-01-02", "2025-01-02"},
      {"no seconds", "2025-01-02 03:04", "2025-01-02 03:04"},
      {"no leap day in a common year", "2023-02-29 12:00:00", "2023-02-29 12:00:00"},
      {"no leap day in a century year", "1900-02-29 12:00:00", "1900-02-29 12:00:00"},
      {"April has 30 days", "2025-04-31 12:00:00", "2025-04-31 12:00:00"},
      {"month 13", "2025-13-01 12:00:00", "2025-13-01 12:00:00"},
      {"month 0", "2025-00-01 12:00:00", "2025-00-01 12:00:00"},
      {"day 0", "2025-01-00 12:00:00", "2025-01-00 12:00:00"},
      {"hour 24", "2025-01-02 24:00:00", "2025-01-02 24:00:00"},
      {"minute 60", "2025-01-02 03:60:00", "2025-01-02 03:60:00"},
      {"second 61", "2025-01-02 03:04:61", "2025-01-02 03:04:61"},
      {"dot without digits", "2025-01-02 03:04:05.", "2025-01-02 03:04:05."},
      {"letters after the fraction", "2025-01-02 03:04:05.5Z", "2025-01-02 03:04:05.5Z"},
      {"trailing space", "2025-01-02 03:04:05 ", "2025-01-02 03:04:05 "},
      {"leading space", " 2025-01-02 03:04:05", " 2025-01-02 03:04:05"},
      {"two spaces", "2025-01-02  03:04:05", "2025-01-02  03:04:05"},
      {"one-digit month", "2025-1-02 03:04:05", "2025-1-02 03:04:05"},
      {"signed year", "+2025-01-02 03:04:05", "+2025-01-02 03:04:05"},
      {"comma fraction", "2025-01-02 03:04:05,5", "2025-01-02 03:04:05,5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(iso8601(c.stored), c.want);
  }
}

TEST_F(ValueTest, DecodesIdsOfEveryKind) {
  struct Case {
    const char* name;
    const char* expression;
    std::string want;
  };
  // Only blobs of exactly 16 bytes are formatted, with hex digits in upper case. Text is returned
  // as stored, even a lower-case UUID. The 0xFF byte is replaced by U+FFFD, bytes EF BF BD.
  // Numbers and NULL give empty text.
  const Case cases[] = {
      {"16-byte blob", "X'0F1E2D3C4B5A69788796A5B4C3D2E1F0'",
       "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
      {"lower-case digits come out upper case", "X'abcdefabcdefabcdefabcdefabcdefab'",
       "ABCDEFAB-CDEF-ABCD-EFAB-CDEFABCDEFAB"},
      {"15-byte blob", "X'0F1E2D3C4B5A69788796A5B4C3D2E1'", ""},
      {"17-byte blob", "X'0F1E2D3C4B5A69788796A5B4C3D2E1F000'", ""},
      {"empty blob", "X''", ""},
      {"text that is not a UUID", "'speaker-1'", "speaker-1"},
      {"lower-case UUID text unchanged", "'0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0'",
       "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
      {"invalid UTF-8 text repaired", "CAST(X'61FF62' AS TEXT)",
       "a\xEF\xBF\xBD"
       "b"},
      {"NULL", "NULL", ""},
      {"integer", "42", ""},
      {"real", "4.5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with_value(c.expression, [](sqlite3_value* v) { return decode_uuid(v); }), c.want);
  }
}

TEST_F(ValueTest, ReadsSecondsLeniently) {
  struct Case {
    const char* expression;
    double want;
  };
  const Case cases[] = {
      {"12.5", 12.5}, {"90", 90.0}, {"-3", -3.0}, {"NULL", 0.0}, {"'12'", 0.0}, {"X'0C'", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(with_value(c.expression, [](sqlite3_value* v) { return lenient_seconds(v); }),
              c.want);
  }
}

TEST_F(ValueTest, ReadsVersionNumbersLeniently) {
  struct Case {
    const char* expression;
    std::optional<std::int64_t> want;
  };
  // Reals are truncated toward zero. -2^63 is accepted exactly, while magnitudes of 1e300 and text
  // or blob values are absent.
  const Case cases[] = {
      {"13", 13},
      {"13.9", 13},
      {"13.0", 13},
      {"-13.9", -13},
      {"-9223372036854775808.0", INT64_MIN},
      {"9223372036854775807.0", std::nullopt},  // rounds to 2^63, just out of range
      {"1e300", std::nullopt},
      {"-1e300", std::nullopt},
      {"NULL", std::nullopt},
      {"'13'", std::nullopt},
      {"X'0D'", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(with_value(c.expression, [](sqlite3_value* v) { return lenient_integer(v); }),
              c.want);
  }
}

}  // namespace
}  // namespace lirk_mcp::sqlite
