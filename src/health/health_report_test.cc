/*
 * Tests the health report's JSON line, the mapping from schema status to refusal, and report()
 * against fixture databases altered by SQL, including one whose probe must run out of time. Each
 * report() case builds its own database file in a temporary directory, opens it with
 * ReadStore::open, and checks ok, the error code, whether a message is present, schema and
 * version.
 */
#include "health/health_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "fixture/fixture_db.h"
#include "fixture/temp_dir.h"
#include "health/schema_messages.h"
#include "support/store_test_fixture.h"

namespace lirk_mcp::health {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDb;
using testing::test_uuid;

TEST(HealthReportTest, WritesTheMembersInTheirFixedOrder) {
  HealthReport passed;
  passed.ok = true;
  passed.schema = "13";
  passed.tools = 6;
  passed.version = "1.2.3";
  EXPECT_EQ(passed.json_line(), R"({"ok":true,"schema":"13","tools":6,"version":"1.2.3"})");

  EXPECT_EQ(
      open_failure("1.2.3", 6).json_line(),
      R"({"error":"open_failed","message":"Lirk's data could not be opened. Make sure the )"
      R"(Lirk app has run at least once.","ok":false,"schema":"13","tools":6,"version":"1.2.3"})");

  // A version holding a quote and a newline and a message holding a tab and quotes show the
  // strings are escaped in the line, not copied raw.
  HealthReport escaped = open_failure("1.2.3\"\n", 6);
  escaped.message = "tab\there \"quoted\"";
  EXPECT_EQ(escaped.json_line(),
            R"({"error":"open_failed","message":"tab\there \"quoted\"","ok":false,"schema":"13",)"
            R"("tools":6,"version":"1.2.3\"\n"})");
  // Pins the fallback line's length, 36 bytes, so any edit to kEncodeFailedLine is noticed here.
  EXPECT_EQ(kEncodeFailedLine.size(), 36u);
}

TEST(HealthReportTest, MapsEachRefusedSchemaStatusToOneCodeAndSentence) {
  using store::SchemaStatus;
  // Ready and Unversioned give no refusal, since both are read alike.
  EXPECT_FALSE(schema_refusal(SchemaStatus::Ready));
  EXPECT_FALSE(schema_refusal(SchemaStatus::Unversioned));
  EXPECT_EQ(schema_refusal(SchemaStatus::DatabaseOlder)->message,
            "Lirk is finishing an update. Open the Lirk app once, then try again.");
  EXPECT_EQ(schema_refusal(SchemaStatus::NotInitialized)->message,
            "Lirk's data isn't set up yet. Open the Lirk app once, then try again.");
  EXPECT_EQ(schema_refusal(SchemaStatus::ReaderTooOld)->message,
            "This Lirk connector is out of date. Open the Lirk app once to refresh it, then try "
            "again.");
  // A schema that could not be read for a passing reason is a read failure.
  EXPECT_EQ(schema_refusal(SchemaStatus::Unreadable)->code, "read_failed");
  // Unreadable shares the health report's read_failed code and sentence.
  EXPECT_EQ(schema_refusal(SchemaStatus::Unreadable)->message, "Lirk's data could not be read.");
}

// Each test gets its own temporary directory for its database files.
class ReportTest : public ::testing::Test {
 protected:
  lirk_mcp::testing::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

// A conversation is added only when the fixture has a schema, then the case's SQL runs; a null
// want_error means the check must pass with no error and no message.
TEST_F(ReportTest, JudgesTheOpenedStore) {
  struct Case {
    const char* name;
    bool schema;
    const char* sql;         // run on the fixture after it is built
    const char* want_error;  // nothing: the check passes
  };
  const Case cases[] = {
      {"ready with a conversation", true, "", nullptr},
      {"ready and empty", true, "DELETE FROM lirk", nullptr},
      {"unversioned is probed and passes", true, "DELETE FROM schema_meta", nullptr},
      {"newer schema still readable", true, "UPDATE schema_meta SET schema_version = 14", nullptr},
      {"database older", true, "UPDATE schema_meta SET schema_version = 12", "database_older"},
      {"reader too old", true, "UPDATE schema_meta SET min_reader_version = 14", "reader_too_old"},
      // Were the probe run, the missing conversation table would make it fail.
      {"reader too old runs no query", true,
       "UPDATE schema_meta SET min_reader_version = 14; DROP TABLE lirk", "reader_too_old"},
      {"not initialized", false, "CREATE TABLE other (x)", "not_initialized"},
      {"ready but the probe fails", true, "DROP TABLE lirk", "read_failed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate file per case keeps one case's changes out of the next.
    const fs::path path = dir_ / ("case" + std::to_string(++n) + ".sqlite");
    {
      // The fixture goes out of scope at the end of this block, before ReadStore opens the same
      // file.
      FixtureDb db(path, c.schema);
      if (c.schema) db.add_conversation(test_uuid(1), "Standup");
      db.exec(c.sql);
    }
    Result<store::ReadStore> store = store::ReadStore::open(path);
    ASSERT_TRUE(store.ok()) << store.error().chain();
    const HealthReport got = report(*store, "1.2.3", 6);
    EXPECT_EQ(got.ok, c.want_error == nullptr);
    EXPECT_EQ(got.error, c.want_error ? std::optional<std::string>(c.want_error) : std::nullopt);
    EXPECT_EQ(got.message.has_value(), c.want_error != nullptr);
    // schema stays the reader's version even where the case rewrote the database's schema_version.
    EXPECT_EQ(got.schema, "13");
    // `tools` is the caller's count, passed through; the binary's health check is held to
    // the real catalogue's count (main_e2e_test).
    EXPECT_EQ(got.version, "1.2.3");
  }
}

// With a 50 ms budget on the store, the probe over this database must fail as read_failed and the
// whole check return in under five seconds.
TEST_F(ReportTest, ARunawayProbeFailsTheCheckWithinTheStoresBudget) {
  const fs::path path = dir_ / "runaway.sqlite";
  {
    FixtureDb db(path);
    db.exec(store::kRunawayConversationsSql);
  }
  Result<store::ReadStore> store =
      store::ReadStore::open(path, store::OpenOptions{std::chrono::milliseconds(50)});
  ASSERT_TRUE(store.ok()) << store.error().chain();
  const auto started = std::chrono::steady_clock::now();
  const HealthReport got = report(*store, "0.6.0", 6);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, "read_failed");
}

}  // namespace
}  // namespace lirk_mcp::health
