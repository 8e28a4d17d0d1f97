#pragma once
// Shared set-up of the store's tests: a temporary directory with one fixture database,
// opened through the real read-only path.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.h"
#include "fixture/fixture_db.h"
#include "fixture/temp_dir.h"
#include "store/read_store.h"
#include "support/raw_connection.h"

namespace lirk_mcp::store {

// Replaces the conversation table with a view whose recursive query never ends and never
// yields a row: every read of conversations runs until it is interrupted. The id is computed,
// so that SQLite cannot fold a lookup by id into the view's condition and end at once.
inline constexpr const char* kRunawayConversationsSql =
    "DROP TABLE lirk; CREATE VIEW lirk AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
    "FROM n) SELECT x + 0 AS id, 't' AS title, 'd' AS date, 0 AS duration, 'complete' AS status, "
    "NULL AS detectedLanguage, '' AS notes FROM n WHERE x < 0";

class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir_ / "Lirk.sqlite"; }

  // The store over the fixture database; absent (with a test failure) when it cannot open.
  std::optional<ReadStore> open_store() {
    Result<ReadStore> store = ReadStore::open(db_path());
    if (!store) {
      ADD_FAILURE() << store.error().chain();
      return std::nullopt;
    }
    return std::move(store).value();
  }

  static Uuid uuid(int n) { return parse_uuid(testing::test_uuid(n)).value(); }

  // Empties every table of the app's data (schema_meta keeps its row), so that each case of a
  // table-driven test builds its own library.
  void clear_library() {
    db_.exec(
        "DELETE FROM lirk; DELETE FROM lirkSpeaker; DELETE FROM transcript; DELETE FROM "
        "transcriptSegment; DELETE FROM transcriptFts; DELETE FROM summary; DELETE FROM "
        "summaryFts; DELETE FROM calendarEvent; DELETE FROM person; DELETE FROM personMerge; "
        "DELETE FROM personEmail;");
  }

  testing::TempDir dir_;
  testing::FixtureDb db_{db_path()};
};

// A second, read-write connection to a test database, for reaching the database beside the
// store and for playing the app's writer.
using testing::RawConnection;

}  // namespace lirk_mcp::store
