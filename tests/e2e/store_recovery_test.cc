// The store recovering by itself, against the real binary: a database refused while the app
// migrates it is served as soon as the migration is done; a FIFO where the database should be
// fails at once instead of hanging the process; a query that runs away is stopped at its time
// budget and the store serves the next call.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "e2e/app_writer.h"
#include "e2e/e2e_client.h"
#include "e2e/library.h"
#include "fixture/temp_dir.h"
#include "support/golden.h"

namespace lirk_mcp::e2e {
namespace {

using testing::TempDir;
using testing::test_uuid;

const std::string kOpenFailedLine =
    R"({"error":"open_failed","message":"Lirk's data could not be opened. Make sure the Lirk )"
    R"(app has run at least once.","ok":false,"schema":"13","tools":)" +
    testing::golden_tool_count() + R"(,"version":"0.6.0"})" + "\n";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(StoreRecoveryTest, ADatabaseRefusedDuringAMigrationIsServedOnceItIsDone) {
  TempDir dir;
  const fs::path db = dir / "lirk.sqlite";
  make_library(db, "alpha");
  AppWriter app(db);
  app.exec("UPDATE schema_meta SET schema_version = 12, min_reader_version = 12");

  Client client({"--db-path", db.string()});
  ASSERT_TRUE(client.initialize());
  for (int call = 0; call < 2; ++call) {
    const ToolOutcome refused = client.call("list_conversations");
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.text, "Lirk is finishing an update. Open the Lirk app once, then try again.");
  }
  app.exec("UPDATE schema_meta SET schema_version = 13, min_reader_version = 13");
  const ToolOutcome served = client.call("list_conversations");
  EXPECT_FALSE(served.is_error) << served.text;
  EXPECT_NE(served.text.find("alpha conversation 1"), std::string::npos) << served.text;
  EXPECT_EQ(client.finish(), 0);

  const std::string log = client.stderr_text();
  EXPECT_EQ(count_of(log, " WARN lirk_mcp::server: Lirk database at " + db.string() +
                              " refused: schema version 12, minimum reader version 12; this "
                              "reader is version 13\n"),
            1u)
      << log;
  EXPECT_EQ(
      count_of(log, " INFO lirk_mcp::server: Lirk database at " + db.string() + " is ready\n"), 1u)
      << log;
}

TEST(StoreRecoveryTest, AFifoWhereTheDatabaseShouldBeFailsAtOnceInsteadOfHanging) {
  TempDir home;
  const fs::path fifo = home / "fifo.sqlite";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string not_regular = fifo.string() + " is a FIFO, not a regular file";

  {  // Named by --db-path: the health check cannot open it.
    testing::Subprocess check(
        {testing::binary_path(), "--health-check", "--db-path", fifo.string()});
    EXPECT_EQ(check.read_rest(10s), kOpenFailedLine);
    EXPECT_EQ(check.wait(10s), 1);
    EXPECT_NE(check.stderr_text().find(not_regular), std::string::npos) << check.stderr_text();
  }

  // The active profile's database: calls fail and say why, and switching back serves again.
  const std::vector<std::string> profiles = {test_uuid(0xA), test_uuid(0xB)};
  make_library(profile_db_path(home.path(), profiles[0]), "alpha");
  const fs::path profile_fifo = profile_db_path(home.path(), profiles[1]);
  fs::create_directories(profile_fifo.parent_path());
  ASSERT_EQ(::mkfifo(profile_fifo.c_str(), 0600), 0);
  write_registry(home.path(), profiles[0], profiles);

  Client client({}, {{"HOME", home.path().string()}});
  ASSERT_TRUE(client.initialize());
  EXPECT_NE(client.call("list_conversations").text.find("alpha"), std::string::npos);
  write_registry(home.path(), profiles[1], profiles);
  const ToolOutcome failed = client.call("list_conversations", nlohmann::json::object(), 10s);
  EXPECT_TRUE(failed.is_error);
  EXPECT_EQ(failed.text, kGenericFailure);
  write_registry(home.path(), profiles[0], profiles);
  const ToolOutcome served = client.call("list_conversations", nlohmann::json::object(), 10s);
  EXPECT_FALSE(served.is_error) << served.text;
  EXPECT_NE(served.text.find("alpha"), std::string::npos) << served.text;
  EXPECT_EQ(client.finish(), 0);
  EXPECT_NE(client.stderr_text().find("list_conversations could not resolve the active profile: "
                                      "opening Lirk database read-only at " +
                                      profile_fifo.string() + ": " + profile_fifo.string() +
                                      " is a FIFO, not a regular file"),
            std::string::npos)
      << client.stderr_text();
}

TEST(StoreRecoveryTest, ARunawayQueryIsStoppedAtItsTimeBudget) {
  TempDir dir;
  const fs::path db = dir / "lirk.sqlite";
  make_library(db, "alpha");
  {
    // Conversations come from a recursive view that never ends and never yields a row.
    AppWriter app(db);
    app.exec(
        "DROP TABLE lirk; CREATE VIEW lirk AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT "
        "x + 1 FROM n) SELECT x + 0 AS id, 't' AS title, 'd' AS date, 0 AS duration, 'complete' "
        "AS status, NULL AS detectedLanguage, '' AS notes FROM n WHERE x < 0");
  }

  // The health check and a session run side by side; each meets the 10 s budget once.
  testing::Subprocess check({testing::binary_path(), "--health-check", "--db-path", db.string()});
  Client client({"--db-path", db.string()});
  ASSERT_TRUE(client.initialize());
  const auto started = std::chrono::steady_clock::now();
  // The summary is asked for while the listing runs away; it is answered once the listing has
  // been stopped and the store is free again.
  const std::map<int, nlohmann::json> replies = client.call_all(
      {{"list_conversations", nlohmann::json::object()}, {"get_summary", {{"id", test_uuid(1)}}}},
      40s);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(replies.size(), 2u);
  const ToolOutcome listing = outcome_of(replies.begin()->second);
  const ToolOutcome summary = outcome_of(std::next(replies.begin())->second);
  EXPECT_TRUE(listing.is_error);
  EXPECT_EQ(listing.text, kGenericFailure);
  EXPECT_FALSE(summary.is_error) << summary.text;
  EXPECT_NE(summary.text.find("alpha summary 1"), std::string::npos) << summary.text;
  EXPECT_GE(elapsed, 10s);
  EXPECT_LT(elapsed, 30s);
  EXPECT_EQ(client.finish(), 0);
  EXPECT_NE(
      client.stderr_text().find(" WARN lirk_mcp::server: list_conversations was stopped after "),
      std::string::npos)
      << client.stderr_text();

  const std::string line = check.read_rest(30s);
  EXPECT_EQ(check.wait(10s), 1);
  EXPECT_NE(line.find(R"("error":"read_failed")"), std::string::npos) << line;
}

}  // namespace
}  // namespace lirk_mcp::e2e
