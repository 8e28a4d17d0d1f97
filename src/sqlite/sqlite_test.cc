/*
 * Exercises the SQLite wrapper on real connections. Most tests share a fresh in-memory connection
 * from the fixture, while the WAL test opens a writer and a read-only reader on one temporary
 * file. Column tests step a one-row SELECT and try every typed read on every storage class. Other
 * tests cover error text and kinds, binding, read transactions, ending a transaction left open,
 * and the statement cache turned on by keep_prepared_statements, which they check by counting the
 * connection's statements.
 */
#include "sqlite/sqlite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixture/temp_dir.h"

namespace lirk_mcp::sqlite {
namespace {

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* raw = nullptr;
    // ":memory:" gives each test a database of its own, so a table created by one test is never
    // seen by another.
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db_.reset(raw);
  }

  // A statement positioned on the row of `select`.
  Statement row_of(const std::string& select) {
    Result<Statement> statement = Statement::prepare(db_.get(), select);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions that
    // return void.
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
  // Columns are 0 TEXT, 1 NULL, 2 INTEGER 7, 3 REAL 2.5, 4 BLOB, 5 INTEGER 0, so no read accepts
  // column 3, and flag accepts exactly the columns that integer does.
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
  // column_type_error builds this text from the column's alias, its index and type_name of its
  // storage class.
  EXPECT_EQ(notes.error().chain(), "column notes (index 1) holds NULL, expected TEXT");
}

TEST_F(StatementTest, TextWithInvalidUtf8IsRepaired) {
  // The cast gives TEXT that ends partway through a UTF-8 sequence, which required_text replaces
  // with U+FFFD (EF BF BD). X'' is a zero-length blob, for which blob returns an empty vector.
  const Statement row = row_of("SELECT CAST(X'41C3' AS TEXT), X''");
  EXPECT_EQ(*row.required_text(0), "A\xEF\xBF\xBD");
  EXPECT_TRUE(row.blob(1)->empty());
}

TEST_F(StatementTest, FindsColumnsByName) {
  Result<Statement> statement = Statement::prepare(db_.get(), "SELECT 1 AS a, 2 AS b");
  ASSERT_TRUE(statement);
  EXPECT_EQ(*statement->column_index("b"), 1);
  // sqlite3_column_name is compared byte for byte, so the match is case-sensitive.
  EXPECT_FALSE(statement->column_index("B").ok());
}

TEST_F(StatementTest, PrepareAndStepFailWithSqliteMessages) {
  Result<Statement> missing = Statement::prepare(db_.get(), "SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  // With a connection at hand, sqlite_error takes sqlite3_errmsg, so the chain is SQLite's own
  // text with no context added.
  EXPECT_EQ(missing.error().chain(), "no such table: nowhere");

  Result<Statement> bad_match = Statement::prepare(db_.get(), "SELECT abs(?1)");
  ASSERT_TRUE(bad_match);
  ASSERT_TRUE(bad_match->bind_text(1, "x").ok());
  ASSERT_TRUE(bad_match->step().ok());               // abs('x') is 0.0, no error
  // The statement has one parameter, so binding parameter 3 fails in SQLite and bind_result turns
  // the code into an Error.
  EXPECT_FALSE(bad_match->bind_integer(3, 1).ok());  // no such parameter
}

TEST_F(StatementTest, BindsEmptyBlobAsBlobNotNull) {
  Result<Statement> statement = Statement::prepare(db_.get(), "SELECT typeof(?1)");
  ASSERT_TRUE(statement);
  // An empty span gives bind_blob a static byte instead of a null pointer, so SQLite binds a
  // zero-length BLOB and typeof reports "blob" rather than "null".
  ASSERT_TRUE(statement->bind_blob(1, {}).ok());
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(*statement->required_text(0), "blob");
}

TEST_F(StatementTest, ReadTransactionRollsBackWhenDropped) {
  {
    Result<ReadTransaction> snapshot = ReadTransaction::begin(db_.get());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(sqlite3_get_autocommit(db_.get()), 0);
    Result<ReadTransaction> nested = ReadTransaction::begin(db_.get());
    // The failed begin yields no ReadTransaction, so only the outer one runs ROLLBACK at the end
    // of the scope.
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().chain(), "cannot start a transaction within a transaction");
  }
  EXPECT_NE(sqlite3_get_autocommit(db_.get()), 0);
}

// Callers branch on the kind of a failure, never on SQLite's text.
TEST(SqliteErrorTest, TheKindFollowsTheResultCode) {
  struct Case {
    int code;
    ErrorKind want;
  };
  // error_kind_of masks off the extended part (code & 0xff), so for example SQLITE_BUSY_SNAPSHOT
  // maps like SQLITE_BUSY.
  const Case cases[] = {
      {SQLITE_INTERRUPT, ErrorKind::DeadlineExceeded},
      {SQLITE_BUSY, ErrorKind::Unavailable},
      {SQLITE_BUSY_SNAPSHOT, ErrorKind::Unavailable},
      {SQLITE_LOCKED, ErrorKind::Unavailable},
      {SQLITE_READONLY_ROLLBACK, ErrorKind::Unavailable},
      {SQLITE_READONLY_CANTINIT, ErrorKind::Unavailable},
      {SQLITE_CANTOPEN, ErrorKind::Unavailable},
      {SQLITE_IOERR_SHORT_READ, ErrorKind::Unavailable},
      {SQLITE_CORRUPT, ErrorKind::DataLoss},
      {SQLITE_CORRUPT_VTAB, ErrorKind::DataLoss},
      {SQLITE_NOTADB, ErrorKind::DataLoss},
      {SQLITE_ERROR, ErrorKind::Generic},
      {SQLITE_MISMATCH, ErrorKind::Generic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sqlite3_errstr(c.code));
    // A null connection makes sqlite_error read the message from sqlite3_errstr, so no database is
    // needed here.
    EXPECT_EQ(sqlite_error(nullptr, c.code).kind(), c.want);
  }
}

TEST_F(StatementTest, EndsATransactionLeftOpenAndOnlyThen) {
  // Autocommit is already on, so this returns before running ROLLBACK.
  ASSERT_TRUE(end_open_transaction(db_.get()).ok());  // none open: nothing to do
  ASSERT_TRUE(execute(db_.get(), "BEGIN").ok());
  ASSERT_TRUE(execute(db_.get(), "SELECT 1").ok());
  ASSERT_TRUE(end_open_transaction(db_.get()).ok());
  EXPECT_NE(sqlite3_get_autocommit(db_.get()), 0);
}

// The statements that exist on the connection, kept or in use.
int statements_on(sqlite3* db) {
  int count = 0;
  // sqlite3_next_stmt visits every statement on the connection, idle kept ones as well as those in
  // use.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr;
       s = sqlite3_next_stmt(db, s)) {
    ++count;
  }
  return count;
}

TEST_F(StatementTest, KeepsOneStatementPerTextUpToTheBound) {
  const auto run = [&](const std::string& sql) {
    Result<Statement> statement = Statement::prepare(db_.get(), sql);
    ASSERT_TRUE(statement) << statement.error().chain();
    ASSERT_TRUE(statement->step().ok());
  };
  // Without keeping, every statement is finalized when dropped.
  run("SELECT 1");
  // No cache is attached yet, so cache_of returns null and the dropped statement is finalized.
  EXPECT_EQ(statements_on(db_.get()), 0);

  db_.keep_prepared_statements();
  // The first run prepares "SELECT 1" as persistent and puts it back when dropped; the next two
  // reuse it, leaving one statement.
  for (int i = 0; i < 3; ++i) run("SELECT 1");
  EXPECT_EQ(statements_on(db_.get()), 1);
  {
    Result<Statement> once = Statement::prepare_single_use(db_.get(), "SELECT 2");
    ASSERT_TRUE(once);
  }
  EXPECT_EQ(statements_on(db_.get()), 1);
  // Texts built per call cannot fill the connection without end.
  for (std::size_t i = 0; i < kMaxKeptStatements + 20; ++i) run("SELECT " + std::to_string(i + 3));
  EXPECT_EQ(statements_on(db_.get()), static_cast<int>(kMaxKeptStatements));
}

TEST_F(StatementTest, AKeptStatementComesBackFromTheStartWithoutItsBindings) {
  db_.keep_prepared_statements();
  ASSERT_TRUE(execute(db_.get(), "CREATE TABLE t (v INTEGER)").ok());
  ASSERT_TRUE(execute(db_.get(), "INSERT INTO t VALUES (1), (2), (3)").ok());
  constexpr const char* kSql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
  {
    Result<Statement> first = Statement::prepare(db_.get(), kSql);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->bind_integer(1, 2).ok());
    ASSERT_TRUE(*first->step());  // dropped in the middle of its rows
    EXPECT_EQ(*first->integer(0), 2);
    // The same text while the kept one is in use: a statement of its own.
    Result<Statement> second = Statement::prepare(db_.get(), kSql);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->bind_integer(1, 1).ok());
    ASSERT_TRUE(*second->step());
    EXPECT_EQ(*second->integer(0), 1);
  }
  // first and second share one place: second, dropped first, fills it, and first then finds it
  // taken and is finalized, so again receives second's statement.
  Result<Statement> again = Statement::prepare(db_.get(), kSql);
  ASSERT_TRUE(again);
  // Unbound, ?1 is NULL and no row matches; a leftover binding or position would give 2 or 3.
  EXPECT_FALSE(*again->step());
}

TEST(KeptStatementTest, ADroppedStatementEndsItsReadSoTheNextSeesNewRows) {
  testing::TempDir dir;
  const std::string path = (dir / "wal.sqlite").string();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  Connection writer(raw);
  // WAL lets the reader keep its snapshot while the writer commits, which is what the count would
  // expose.
  ASSERT_TRUE(execute(writer.get(), "PRAGMA journal_mode = WAL").ok());
  ASSERT_TRUE(execute(writer.get(), "CREATE TABLE t (v INTEGER)").ok());
  ASSERT_TRUE(execute(writer.get(), "INSERT INTO t VALUES (1), (2)").ok());
  // raw is reused for the second handle; writer already owns the first one.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  Connection reader(raw);
  reader.keep_prepared_statements();

  const auto count = [&]() -> std::int64_t {
    Result<Statement> statement = Statement::prepare(reader.get(), "SELECT count(*) FROM t");
    EXPECT_TRUE(statement && *statement->step());
    return *statement->integer(0);
  };
  {
    // Stepped once and dropped with rows left; the Finalizer resets it, ending the reader's read.
    Result<Statement> partial = Statement::prepare(reader.get(), "SELECT v FROM t");
    ASSERT_TRUE(partial && *partial->step());
  }
  EXPECT_EQ(count(), 2);
  ASSERT_TRUE(execute(writer.get(), "INSERT INTO t VALUES (3)").ok());
  // Had the kept SELECT v stayed mid-read, the reader would still see the older snapshot and count
  // 2.
  EXPECT_EQ(count(), 3);
}

}  // namespace
}  // namespace lirk_mcp::sqlite
