/*
 * Unit tests for the SQLite wrappers, each run against a fresh in-memory database that SetUp opens
 * and the Connection member closes when the fixture is torn down. row_of prepares a SELECT and
 * steps once, so that typed reads run on a current row; most values come from literal SELECTs
 * rather than from tables. The cases cover the storage-class check of every read, the wording of
 * column-type and SQLite errors, UTF-8 repair, empty blobs, lookup by name and the rollback of
 * ReadTransaction.
 */
#include "store/sqlite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace lirk_mcp::store {
namespace {

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* raw = nullptr;
    // ":memory:" gives each test its own empty database, so tests share no state.
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db_.reset(raw);
  }

  // A statement positioned on the row of `select`.
  Statement row_of(const std::string& select) {
    Result<Statement> statement = Statement::prepare(db_.get(), select);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only return from void functions;
    // a failure is recorded and the test goes on.
    EXPECT_TRUE(statement) << statement.error().chain();
    Result<bool> row = statement->step();
    EXPECT_TRUE(row && *row);
    return std::move(statement).value();
  }

  Connection db_;
};

TEST_F(StatementTest, ColumnKindsAcceptOnlyTheirStorageClass) {
  // Each read is tried on a value of every storage class; "ok" lists the ones it accepts.
  const Statement row =
      row_of("SELECT 'text' AS t, NULL AS n, 7 AS i, 2.5 AS r, X'0102' AS b, 0 AS zero");
  struct Case {
    const char* name;
    std::function<bool(int)> read;  // whether the read of column i succeeded
    std::vector<int> accepted;
  };
  // Columns are 0 TEXT, 1 NULL, 2 INTEGER 7, 3 REAL 2.5, 4 BLOB, 5 INTEGER 0; no read accepts
  // column 3, and column 5 shows that integer and flag take a zero.
  const Case cases[] = {
      {"required text", [&](int i) { return row.required_text(i).ok(); }, {0}},
      {"optional text", [&](int i) { return row.optional_text(i).ok(); }, {0, 1}},
      {"integer", [&](int i) { return row.integer(i).ok(); }, {2, 5}},
      {"flag", [&](int i) { return row.flag(i).ok(); }, {2, 5}},
      {"blob", [&](int i) { return row.blob(i).ok(); }, {4}},
      {"optional blob", [&](int i) { return row.optional_blob(i).ok(); }, {1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int column = 0; column < 6; ++column) {
      const bool want = std::find(c.accepted.begin(), c.accepted.end(), column) != c.accepted.end();
      // Six reads by six columns gives 36 checks, each labelled with the case name by
      // SCOPED_TRACE.
      EXPECT_EQ(c.read(column), want) << "column " << column;
    }
  }
  EXPECT_EQ(*row.required_text(0), "text");
  EXPECT_EQ(*row.optional_text(1), std::nullopt);
  EXPECT_EQ(*row.integer(2), 7);
  EXPECT_TRUE(*row.flag(2));
  EXPECT_FALSE(*row.flag(5));
  EXPECT_EQ(*row.blob(4), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(*row.optional_blob(1), std::nullopt);
}

TEST_F(StatementTest, ColumnTypeErrorNamesTheColumn) {
  const Statement row = row_of("SELECT 'x' AS title, NULL AS notes");
  Result<std::string> notes = row.required_text(1);
  ASSERT_FALSE(notes);
  // The message is built from the alias "notes", index 1 and type_name's "NULL" for the stored
  // NULL.
  EXPECT_EQ(notes.error().chain(), "column notes (index 1) holds NULL, expected TEXT");
}

TEST_F(StatementTest, TextWithInvalidUtf8IsRepaired) {
  // The cast keeps the bytes, so the text ends in a lone lead byte and is invalid UTF-8; X'' is a
  // zero-length blob, read back as no bytes.
  const Statement row = row_of("SELECT CAST(X'41C3' AS TEXT), X''");
  EXPECT_EQ(*row.required_text(0), "A\xEF\xBF\xBD");
  EXPECT_TRUE(row.blob(1)->empty());
}

TEST_F(StatementTest, FindsColumnsByName) {
  Result<Statement> statement = Statement::prepare(db_.get(), "SELECT 1 AS a, 2 AS b");
  ASSERT_TRUE(statement);
  EXPECT_EQ(*statement->column_index("b"), 1);
  // Lookup is case-sensitive, so "B" does not find column "b".
  EXPECT_FALSE(statement->column_index("B").ok());
}

TEST_F(StatementTest, PrepareAndStepFailWithSqliteMessages) {
  Result<Statement> missing = Statement::prepare(db_.get(), "SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  // The error is SQLite's message alone, with no code or prefix added.
  EXPECT_EQ(missing.error().chain(), "no such table: nowhere");

  Result<Statement> bad_match = Statement::prepare(db_.get(), "SELECT abs(?1)");
  ASSERT_TRUE(bad_match);
  ASSERT_TRUE(bad_match->bind_text(1, "x").ok());
  ASSERT_TRUE(bad_match->step().ok());               // abs('x') is 0.0, no error
  // Binding parameter 3 of a one-parameter statement is out of range, and bind_result turns that
  // into an error.
  EXPECT_FALSE(bad_match->bind_integer(3, 1).ok());  // no such parameter
}

TEST_F(StatementTest, BindsEmptyBlobAsBlobNotNull) {
  Result<Statement> statement = Statement::prepare(db_.get(), "SELECT typeof(?1)");
  ASSERT_TRUE(statement);
  // An empty span would bind NULL if its null data pointer were passed on; typeof shows it bound
  // as a blob.
  ASSERT_TRUE(statement->bind_blob(1, {}).ok());
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(*statement->required_text(0), "blob");
}

TEST_F(StatementTest, ReadTransactionRollsBackWhenDropped) {
  {
    Result<ReadTransaction> snapshot = ReadTransaction::begin(db_.get());
    ASSERT_TRUE(snapshot);
    // Autocommit 0 means the connection is inside the open transaction.
    EXPECT_EQ(sqlite3_get_autocommit(db_.get()), 0);
    // A second BEGIN on the same connection fails, and the failed begin builds no object, so it
    // issues no ROLLBACK.
    Result<ReadTransaction> nested = ReadTransaction::begin(db_.get());
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().chain(), "cannot start a transaction within a transaction");
  }
  // Leaving the scope ran the destructor's ROLLBACK, so the connection is back in autocommit mode.
  EXPECT_NE(sqlite3_get_autocommit(db_.get()), 0);
}

}  // namespace
}  // namespace lirk_mcp::store
