// Stopping the store's work, against the real binary: a cancelled call stops its SQLite work
// at once and frees the store for the next call; calls cancelled while they wait for the store
// never run; no call holds the store past its time budget, even when every row of a hostile
// database costs half a second inside one SQLite step; the end of a session stops and joins
// every thread, or ends the process when one cannot be stopped; a FIFO that SQLite itself
// would open is refused on the file it opened; a probe that fails for a passing reason is not
// reported as a database that is not set up, and waits for a lock once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "e2e/app_writer.h"
#include "e2e/e2e_client.h"
#include "e2e/library.h"
#include "fixture/temp_dir.h"

namespace lirk_mcp::e2e {
namespace {

using testing::TempDir;
using testing::test_uuid;
using Clock = std::chrono::steady_clock;

std::string cancel_line(int id) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
         std::to_string(id) + "}}";
}

// Conversations come from a recursive view that never ends and never yields a row.
constexpr const char* kRunawayViewSql = kRunawayListingSql;

// The same, but every row costs about half a second inside one SQLite step (a naive substring
// search of a 12,000-byte needle through 2 MB), so that a check every so many steps comes far
// too late.
constexpr const char* kSlowRowsViewSql =
    "DROP TABLE lirk; CREATE VIEW lirk AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
    "FROM n) SELECT x + 0 AS id, 't' AS title, 'd' AS date, 0 AS duration, 'complete' AS status, "
    "NULL AS detectedLanguage, '' AS notes FROM n WHERE instr(printf('%.*c', 2000000 + x % 2, "
    "'a'), printf('%.*cb', 12000, 'a')) < 0";

fs::path hostile_library(const TempDir& dir, const char* view_sql) {
  const fs::path db = dir / "lirk.sqlite";
  make_library(db, "alpha");
  AppWriter app(db);
  app.exec(view_sql);
  return db;
}

// Reads replies until the one with `id`; every reply read is kept in `seen` by its id.
using Replies = std::map<int, nlohmann::json>;
std::optional<nlohmann::json> reply_to(Client& client, int id, Replies& seen,
                                       std::chrono::milliseconds timeout = 30s) {
  if (const auto found = seen.find(id); found != seen.end()) return found->second;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    std::optional<nlohmann::json> reply =
        client.read_json(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now() + std::chrono::milliseconds(1)));
    if (!reply) return std::nullopt;
    if (!reply->contains("id") || !(*reply)["id"].is_number_integer()) continue;
    const int got = (*reply)["id"].get<int>();
    seen.emplace(got, *reply);
    if (got == id) return reply;
  }
  return std::nullopt;
}

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(InterruptTest, ACancelledCallStopsItsReadAndFreesTheStoreAtOnce) {
  TempDir dir;
  Client client({"--db-path", hostile_library(dir, kRunawayViewSql).string()});
  ASSERT_TRUE(client.initialize());
  ASSERT_TRUE(client.send(call_line(1, "list_conversations")));
  std::this_thread::sleep_for(50ms);  // the listing is running away by now
  const auto cancelled = Clock::now();
  ASSERT_TRUE(client.send(cancel_line(1)));
  ASSERT_TRUE(client.send(call_line(2, "get_summary", {{"id", test_uuid(1)}})));

  Replies seen;
  const std::optional<nlohmann::json> summary = reply_to(client, 2, seen);
  const long long waited = ms_since(cancelled);
  ASSERT_TRUE(summary);
  EXPECT_NE(outcome_of(*summary).text.find("alpha summary 1"), std::string::npos) << *summary;
  std::printf("the next call was answered %lld ms after the cancellation\n", waited);
  EXPECT_LT(waited, 1000) << "the cancelled listing still held the store";
  // The cancelled call is still answered, with the generic sentence.
  const std::optional<nlohmann::json> listing = reply_to(client, 1, seen, 5s);
  ASSERT_TRUE(listing);
  EXPECT_EQ(outcome_of(*listing).text, kGenericFailure);
  EXPECT_EQ(client.finish(), 0);
}

TEST(InterruptTest, CallsCancelledWhileWaitingForTheStoreNeverRun) {
  TempDir dir;
  Client client({"--db-path", hostile_library(dir, kRunawayViewSql).string()});
  ASSERT_TRUE(client.initialize());
  for (int id = 1; id <= 4; ++id) ASSERT_TRUE(client.send(call_line(id, "list_conversations")));
  std::this_thread::sleep_for(100ms);  // one listing runs away, three wait for the store
  for (int id = 4; id >= 1; --id) ASSERT_TRUE(client.send(cancel_line(id)));
  const auto cancelled = Clock::now();
  ASSERT_TRUE(client.send(call_line(5, "get_summary", {{"id", test_uuid(1)}})));

  Replies seen;
  const std::optional<nlohmann::json> summary = reply_to(client, 5, seen);
  const long long waited = ms_since(cancelled);
  ASSERT_TRUE(summary);
  EXPECT_FALSE(outcome_of(*summary).is_error) << *summary;
  EXPECT_LT(waited, 1000) << "a cancelled call ran after all";
  // Every cancelled call is still answered, with the generic sentence.
  for (int id = 1; id <= 4; ++id) {
    const std::optional<nlohmann::json> listing = reply_to(client, id, seen, 1s);
    ASSERT_TRUE(listing) << "no reply to the cancelled call " << id;
    EXPECT_EQ(outcome_of(*listing).text, kGenericFailure);
  }
  EXPECT_EQ(client.finish(), 0);
  const std::string log = client.stderr_text();
  EXPECT_EQ(log.find("the read ran past its time budget"), std::string::npos) << log;
}

TEST(InterruptTest, NoCallHoldsTheStorePastItsBudgetWhateverTheDatabaseDoes) {
  TempDir dir;
  Client client({"--db-path", hostile_library(dir, kSlowRowsViewSql).string()});
  ASSERT_TRUE(client.initialize());
  const auto started = Clock::now();
  ASSERT_TRUE(client.send(call_line(1, "list_conversations")));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(client.send(call_line(2, "get_summary", {{"id", test_uuid(1)}})));

  Replies seen;
  const std::optional<nlohmann::json> summary = reply_to(client, 2, seen, 40s);
  const long long elapsed = ms_since(started);
  ASSERT_TRUE(summary);
  EXPECT_FALSE(outcome_of(*summary).is_error) << *summary;
  std::printf("the summary sent behind the slow listing came after %lld ms\n", elapsed);
  EXPECT_GE(elapsed, 9500);
  // The budget, and at most the step that was running at its end (half a second, more on a
  // loaded machine, and several times that under a sanitizer); a check every so many steps
  // alone would take minutes.
  EXPECT_LT(elapsed, kSanitized ? 20000 : 13000)
      << "the listing held the store past its 10 s budget";
  EXPECT_EQ(client.finish(), 0);
}

// The session ends with work still under way: a call running away at the drain's limit is
// cancelled, its SQLite work interrupted and its thread joined before the process exits as
// usual; a reply stuck in a write that nobody reads cannot be stopped, so the process ends
// on its own with status 1 and one ERROR line rather than leave that thread running into the
// program's exit.
TEST(InterruptTest, TheEndOfASessionStopsEveryThreadOrEndsTheProcess) {
  struct Case {
    const char* name;
    bool runaway;       // whether the listing runs until it is stopped
    std::string calls;  // sent before the input closes; no reply is ever read
    int status;
    const char* log_line;  // what the log must hold
  };
  std::string unread_replies;
  for (int id = 1; id <= 400; ++id) {
    unread_replies += call_line(id, "get_summary", {{"id", test_uuid(1)}}) + "\n";
  }
  const Case cases[] = {
      {"a call running at the drain's limit", true, call_line(1, "list_conversations") + "\n", 0,
       " WARN lirk_mcp::mcp: timed out draining in-flight responses"},
      {"a reply that nobody reads", false, unread_replies, 1,
       " ERROR lirk_mcp::mcp: a session thread is still busy 2000 ms after the session ended; "
       "ending the process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path db = dir / "lirk.sqlite";
    if (c.runaway) {
      db = hostile_library(dir, kRunawayViewSql);
    } else {
      make_library(db, "alpha");
    }
    Client client({"--db-path", db.string()});
    ASSERT_TRUE(client.initialize());
    ASSERT_TRUE(client.process().write(c.calls));
    const auto closed = Clock::now();
    client.process().close_stdin();
    const std::optional<int> status = client.process().wait(30s);
    const long long took = ms_since(closed);
    ASSERT_TRUE(status) << client.stderr_text();
    EXPECT_EQ(*status, c.status) << client.stderr_text();
    std::printf("%s: the process ended %lld ms after its input\n", c.name, took);
    // The drain's 5 s, then at most the 2 s that the threads get to end.
    EXPECT_LT(took, kSanitized ? 15000 : 9000);
    const std::string log = client.stderr_text();
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    EXPECT_EQ(error_lines(log), c.status == 0 ? 0u : 1u) << log;
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  }
}

// A URI whose path holds an encoded NUL names, for SQLite, the file before it: the program
// cannot check that path beforehand, so only the check of what was opened stands between a
// FIFO and an open that blocks for ever (as a FIFO renamed into place after the check would).
TEST(InterruptTest, AFifoThatSqliteWouldOpenIsRefusedOnTheFileItOpened) {
  TempDir dir;
  const fs::path fifo = dir / "fifo.sqlite";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::Subprocess check({testing::binary_path(), "--health-check", "--db-path",
                             "file:" + fifo.string() + "%00.sqlite"});
  const std::string line = check.read_rest(10s);
  EXPECT_NE(line.find(R"("error":"open_failed")"), std::string::npos) << line;
  EXPECT_EQ(check.wait(10s), 1);
}

// The health check names what it found, SQLite's error included, and reports a database it
// could not read as such rather than as one that is not set up. It answers once the busy
// timeout has run out, having waited for the lock once: a refused store sets up nothing more.
TEST(InterruptTest, AProbeThatFailsForAPassingReasonIsAReadFailure) {
  TempDir dir;
  const fs::path db = dir / "lirk.sqlite";
  make_library(db, "alpha");
  AppWriter app(db);
  app.exec("BEGIN EXCLUSIVE");  // held past the reader's 5 s busy timeout
  const auto started = Clock::now();
  testing::Subprocess check({testing::binary_path(), "--health-check", "--db-path", db.string()});
  const std::string line = check.read_rest(20s);
  const auto answered = Clock::now() - started;
  EXPECT_EQ(check.wait(10s), 1);
  app.exec("ROLLBACK");
  EXPECT_NE(line.find(R"("error":"read_failed")"), std::string::npos) << line;
  EXPECT_GE(answered, 4500ms);
  EXPECT_LT(answered, kSanitized ? 7000ms : 5500ms) << "the check waited for the lock twice";
  EXPECT_NE(check.stderr_text().find(" WARN lirk_mcp: Lirk database at " + db.string() +
                                     " refused: the schema could not be read: database is locked"),
            std::string::npos)
      << check.stderr_text();
}

}  // namespace
}  // namespace lirk_mcp::e2e
