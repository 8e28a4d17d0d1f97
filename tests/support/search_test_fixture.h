#pragma once
// Shared set-up of the search's tests: an in-memory database with the search's SQL functions
// registered, for holding them to FTS5's built-ins on tables a test creates; and a library in
// the app's schema, searched through read-only connections like the store's.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "fixture/fixture_db.h"
#include "fixture/temp_dir.h"
#include "search/functions.h"
#include "sqlite/sqlite.h"

namespace lirk_mcp::search {

class SqlFunctionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    const Result<bool> registered = register_functions(db_);
    ASSERT_TRUE(registered && *registered);
  }
  void TearDown() override { sqlite3_close(db_); }

  // Runs SQL; a failure fails the test with the SQLite message and the statement.
  void exec(const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "") << ": " << sql;
    sqlite3_free(message);
  }

  sqlite3* db_ = nullptr;
};

// A library that a test fills through db_, a read-write connection.
class LibraryTest : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir_ / "Lirk.sqlite"; }

  // A read-only connection to the library that keeps its statements prepared, as the store's
  // does: a search must hold when its statements are handed out again.
  sqlite::Connection open_reader() const {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(db_path().c_str(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite::Connection connection(raw);
    if (rc != SQLITE_OK) ADD_FAILURE() << sqlite3_errstr(rc);
    connection.keep_prepared_statements();
    return connection;
  }

  testing::TempDir dir_;
  testing::FixtureDb db_{db_path()};
};

}  // namespace lirk_mcp::search
