/*
 * Tests ReadStore from the outside: how open judges a schema and explains a refusal, which paths
 * it refuses before SQLite reads them, whether a store still names its file, how within_budget
 * stops an operation by deadline or cancellation and leaves the connection ready for the next one,
 * and that no query changes the database's directory or bytes. OpenTest builds each database with
 * FixtureDb in a fresh TempDir, closes that writer, then opens a ReadStore on it. Competing app
 * writers are RawConnection handles driven through the raw SQLite API. NoWriteTest reuses the
 * shared StoreTest fixture and its open_store().
 */
#include "store/read_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include "fixture/fixture_db.h"
#include "fixture/temp_dir.h"
#include "support/store_test_fixture.h"

namespace lirk_mcp::store {
namespace {

using testing::FixtureDb;
using testing::TempDir;

// Each test gets its own TempDir; db_path is the single database name in it, and looped cases
// write and reopen that same path one after another.
class OpenTest : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir_ / "Lirk.sqlite"; }

  // The schema status of a database made of `sql` alone.
  SchemaStatus status_of(const std::string& sql) {
    {
      // Without the fixture's schema, the file holds only what `sql` creates, so each case
      // controls exactly which tables and version record exist.
      FixtureDb db(db_path(), /*schema=*/false);
      db.exec(sql);
    }
    // The inner block has already destroyed the FixtureDb, so no writer connection is open when
    // the store probes the schema.
    Result<ReadStore> store = ReadStore::open(db_path());
    // A failed open records its error chain and returns NotInitialized, so the loop continues; a
    // case expecting NotInitialized still fails the test through ADD_FAILURE.
    if (!store) {
      ADD_FAILURE() << store.error().chain();
      return SchemaStatus::NotInitialized;
    }
    return store->schema_status();
  }

  TempDir dir_;
};

// The two version columns have no declared type, so SQLite stores each value as given; this lets
// cases put REAL, TEXT, BLOB or NULL there.
constexpr const char* kMeta =
    "CREATE TABLE schema_meta (id INTEGER PRIMARY KEY, schema_version, min_reader_version);";
// The presence of a table named exactly lirk separates Unversioned from NotInitialized when no
// usable version record exists.
constexpr const char* kLirk = "CREATE TABLE lirk (id BLOB PRIMARY KEY, title TEXT);";

TEST_F(OpenTest, JudgesTheVersionRecord) {
  struct Case {
    const char* name;
    std::string sql;
    SchemaStatus want;
  };
  const std::string meta_and_lirk = std::string(kMeta) + kLirk;
  // Against reader version 13: a minimum above 13 gives ReaderTooOld, and it is checked first, so
  // (12, 14) is ReaderTooOld. Otherwise a schema version below 13 gives DatabaseOlder, and
  // anything from 13 up, 14 included, is Ready. REAL values are truncated, so 13.9 counts as 13
  // (Ready) and 12.9 as 12 (DatabaseOlder). Text, blob, NULL or out-of-range values, or no row
  // with id 1, count as no record: Unversioned with a lirk table, NotInitialized without one.
  const Case cases[] = {
      {"current", meta_and_lirk + "INSERT INTO schema_meta VALUES (1, 13, 13)",
       SchemaStatus::Ready},
      {"newer but readable", meta_and_lirk + "INSERT INTO schema_meta VALUES (1, 14, 13)",
       SchemaStatus::Ready},
      {"older database", meta_and_lirk + "INSERT INTO schema_meta VALUES (1, 12, 0)",
       SchemaStatus::DatabaseOlder},
      {"reader too old", meta_and_lirk + "INSERT INTO schema_meta VALUES (1, 13, 14)",
       SchemaStatus::ReaderTooOld},
      {"reader too old wins over older",
       meta_and_lirk + "INSERT INTO schema_meta VALUES (1, 12, 14)", SchemaStatus::ReaderTooOld},
      {"record without lirk table",
       std::string(kMeta) + "INSERT INTO schema_meta VALUES (1, 13, 13)", SchemaStatus::Ready},
      {"REAL values truncate", meta_and_lirk + "INSERT INTO schema_meta VALUES (1, 13.9, 13.0)",
       SchemaStatus::Ready},
      {"REAL truncates, never rounds",
       meta_and_lirk + "INSERT INTO schema_meta VALUES (1, 12.9, 0)", SchemaStatus::DatabaseOlder},
      {"REAL minimum reader truncates",
       meta_and_lirk + "INSERT INTO schema_meta VALUES (1, 13, 13.99)", SchemaStatus::Ready},
      {"NULL version, lirk table", meta_and_lirk + "INSERT INTO schema_meta VALUES (1, NULL, 13)",
       SchemaStatus::Unversioned},
      {"text version, lirk table", meta_and_lirk + "INSERT INTO schema_meta VALUES (1, '13', 13)",
       SchemaStatus::Unversioned},
      {"blob minimum, lirk table", meta_and_lirk + "INSERT INTO schema_meta VALUES (1, 13, X'0D')",
       SchemaStatus::Unversioned},
      {"REAL out of range, lirk table",
       meta_and_lirk + "INSERT INTO schema_meta VALUES (1, 1e300, 13)", SchemaStatus::Unversioned},
      {"NULL version, no lirk table",
       std::string(kMeta) + "INSERT INTO schema_meta VALUES (1, NULL, NULL)",
       SchemaStatus::NotInitialized},
      {"no row with id 1", meta_and_lirk + "INSERT INTO schema_meta VALUES (2, 13, 13)",
       SchemaStatus::Unversioned},
      {"empty schema_meta, no lirk table", kMeta, SchemaStatus::NotInitialized},
      {"no schema_meta, lirk table", kLirk, SchemaStatus::Unversioned},
      {"no tables at all", "", SchemaStatus::NotInitialized},
      {"schema_meta without the columns: the probe fails",
       std::string("CREATE TABLE schema_meta (id INTEGER PRIMARY KEY);") + kLirk,
       SchemaStatus::NotInitialized},
      {"table names are case-sensitive", "CREATE TABLE LIRK (id BLOB);",
       SchemaStatus::NotInitialized},
      {"a view is not a table", "CREATE VIEW lirk AS SELECT 1 AS id;",
       SchemaStatus::NotInitialized},
  };
  // SCOPED_TRACE tags any failing expectation with the case name, because every case shares one
  // test body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status_of(c.sql), c.want);
  }
}

// SQLite opens such files without complaint; only the schema probe fails, and a file that is no
// database counts as NotInitialized rather than failing open.
TEST_F(OpenTest, FilesThatAreNotDatabasesOpenButAreNotInitialized) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"text file", "this is not an SQLite database, just some text that is long enough\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary ofstream truncates the file and is flushed and closed at the end of this
    // statement, before open reads it.
    std::ofstream(db_path(), std::ios::binary | std::ios::trunc) << c.content;
    Result<ReadStore> store = ReadStore::open(db_path());
    ASSERT_TRUE(store) << store.error().chain();
    EXPECT_EQ(store->schema_status(), SchemaStatus::NotInitialized);
  }
}

TEST_F(OpenTest, MissingFileFailsAndIsNeverCreated) {
  const std::filesystem::path missing = dir_ / "missing.sqlite";
  Result<ReadStore> store = ReadStore::open(missing);
  ASSERT_FALSE(store);
  // The chain is the open context followed by SQLite's own message; message() alone carries only
  // the context. The file must still not exist afterwards.
  EXPECT_EQ(store.error().chain(), "opening Lirk database read-only at " + missing.string() +
                                       ": unable to open database file: " + missing.string());
  EXPECT_EQ(store.error().message(), "opening Lirk database read-only at " + missing.string());
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(OpenTest, PathWithNulByteFailsBeforeSqlite) {
  // The length argument keeps the embedded NUL. A C string would end at it and name the file "a",
  // which is why the test checks that no "a" appeared.
  const std::filesystem::path path(std::string("a\0b.sqlite", 10));
  Result<ReadStore> store = ReadStore::open(path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "opening Lirk database read-only at " + path.string());
  EXPECT_FALSE(std::filesystem::exists("a"));
}

TEST_F(OpenTest, AcceptsSqliteUriNames) {
  { FixtureDb db(db_path()); }
  // A SQLite URI with mode=ro must be accepted like a plain path; FixtureDb's default schema then
  // makes it Ready.
  Result<ReadStore> store = ReadStore::open("file:" + db_path().string() + "?mode=ro");
  ASSERT_TRUE(store) << store.error().chain();
  EXPECT_EQ(store->schema_status(), SchemaStatus::Ready);
}

TEST_F(OpenTest, ExplainsWhyASchemaIsRefused) {
  struct Case {
    const char* name;
    std::string sql;
    std::string reason;
  };
  const std::string meta_and_lirk = std::string(kMeta) + kLirk;
  // Reasons follow the pattern "schema version X, minimum reader version Y; this reader is version
  // 13". A failed probe gives the prefix "the schema could not be read: " followed by SQLite's
  // message. A servable schema leaves the reason empty.
  const Case cases[] = {
      {"servable", meta_and_lirk + "INSERT INTO schema_meta VALUES (1, 13, 13)", ""},
      {"older database", meta_and_lirk + "INSERT INTO schema_meta VALUES (1, 12, 12)",
       "schema version 12, minimum reader version 12; this reader is version 13"},
      {"reader too old", meta_and_lirk + "INSERT INTO schema_meta VALUES (1, 14, 14)",
       "schema version 14, minimum reader version 14; this reader is version 13"},
      {"nothing set up", "", "no schema version record and no lirk table"},
      {"a probe fails", std::string("CREATE TABLE schema_meta (id INTEGER PRIMARY KEY);") + kLirk,
       "the schema could not be read: no such column: schema_version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      FixtureDb db(db_path(), /*schema=*/false);
      db.exec(c.sql);
    }
    Result<ReadStore> store = ReadStore::open(db_path());
    ASSERT_TRUE(store) << store.error().chain();
    EXPECT_EQ(store->schema_reason(), c.reason);
  }
}

// Opens `name`; should the open block on `fifo`, fails the test and lets a writer come and go
// so that it returns.
Result<ReadStore> open_unless_blocked(const std::string& name, const std::filesystem::path& fifo) {
  // The open runs on its own thread so that a blocking open cannot hang the test thread.
  std::future<Result<ReadStore>> opening =
      std::async(std::launch::async, [name] { return ReadStore::open(name); });
  if (opening.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "opening " << name << " blocked";
    // A non-blocking write open of a FIFO succeeds only while a reader has it open. Opening and
    // closing it lets the blocked reader's open return, and get() can then finish.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  return opening.get();
}

// The path is judged before the store opens it; the files SQLite opens beside it are judged
// by the file layer itself, on the descriptor it got, once the program has asked for that.
TEST_F(OpenTest, ASideFileThatIsAFifoIsRefusedInsteadOfBlocking) {
  // The setting is process-wide and idempotent, so calling it here is enough for every store this
  // test process opens.
  open_regular_files_only();
  {
    FixtureDb db(db_path());
    // WAL mode makes a reader open the -wal file beside the database. The mkfifo below must
    // succeed, which requires that no -wal file remains once the writer has closed.
    db.exec("PRAGMA journal_mode = WAL");
  }
  const std::filesystem::path wal = db_path().string() + "-wal";
  ASSERT_EQ(::mkfifo(wal.c_str(), 0600), 0);
  Result<ReadStore> store = open_unless_blocked(db_path().string(), wal);
  ASSERT_TRUE(store) << store.error().chain();
  // The main file is regular, so open succeeds; the side file is refused on its descriptor, the
  // probe fails, and that cause is judged Unreadable rather than NotInitialized.
  EXPECT_EQ(store->schema_status(), SchemaStatus::Unreadable);
}

TEST_F(OpenTest, RefusesWhatIsNotARegularFileBeforeOpeningIt) {
  { FixtureDb db(db_path()); }
  const std::filesystem::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "dir");
  std::filesystem::create_symlink(fifo, dir_ / "to-fifo");
  std::filesystem::create_symlink(db_path(), dir_ / "to-db");
  struct Case {
    const char* name;
    std::string path;
    // A null kind marks the one case that must open and come out Ready.
    const char* kind;  // nothing: a database that opens
  };
  const std::string dir = dir_.path().string();
  // The authority form uses localhost, percent escapes that name the same FIFO and a fragment that
  // is not part of the file name. It must still resolve to the FIFO, because the check is made on
  // the file name extracted from the URI.
  const Case cases[] = {
      {"FIFO", fifo.string(), "a FIFO"},
      {"symlink to a FIFO", dir + "/to-fifo", "a FIFO"},
      {"URI of a FIFO", "file:" + dir + "/fifo?mode=ro", "a FIFO"},
      {"URI with an authority and escapes", "file://localhost" + dir + "/%66if%6F#x", "a FIFO"},
      {"directory", dir + "/dir", "a directory"},
      {"character device", "/dev/null", "a character device"},
      {"symlink to a database", dir + "/to-db", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ReadStore> store = open_unless_blocked(c.path, fifo);
    if (c.kind == nullptr) {
      ASSERT_TRUE(store) << store.error().chain();
      EXPECT_EQ(store->schema_status(), SchemaStatus::Ready);
      continue;
    }
    ASSERT_FALSE(store);
    // The refusal repeats the path exactly as given, URI form included, followed by what the path
    // resolved to.
    EXPECT_EQ(store.error().chain(), "opening Lirk database read-only at " + c.path + ": " +
                                         c.path + " is " + c.kind + ", not a regular file");
  }
}

// Identity is device plus inode. A write in place keeps both, a rename over the path changes the
// inode and a removal leaves nothing to stat, so both the plain-path and URI stores turn false
// together.
TEST_F(OpenTest, KnowsWhetherThePathStillNamesTheFileItOpened) {
  { FixtureDb db(db_path()); }
  Result<ReadStore> by_path = ReadStore::open(db_path());
  Result<ReadStore> by_uri = ReadStore::open("file:" + db_path().string() + "?mode=ro");
  ASSERT_TRUE(by_path && by_uri);
  const auto still = [&] { return std::pair(by_path->still_at_path(), by_uri->still_at_path()); };
  EXPECT_EQ(still(), std::pair(true, true));

  {  // The app writes in place.
    // The app connection changes content through SQLite without replacing the file, which must not
    // count as a new file.
    RawConnection app(db_path());
    ASSERT_EQ(sqlite3_exec(app.get(), "DELETE FROM schema_meta", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  EXPECT_EQ(still(), std::pair(true, true));

  // The app restores a backup over it.
  { FixtureDb backup(dir_ / "backup.sqlite"); }
  // The rename puts the other file's inode under the same name, as a restored backup would.
  std::filesystem::rename(dir_ / "backup.sqlite", db_path());
  EXPECT_EQ(still(), std::pair(false, false));

  std::filesystem::remove(db_path());
  EXPECT_EQ(still(), std::pair(false, false));
}

TEST_F(OpenTest, AnOperationPastItsBudgetIsInterruptedAndTheNextRunsAfresh) {
  {
    FixtureDb db(db_path());
    db.add_conversation(testing::test_uuid(1), "One");
    db.add_summary(testing::test_uuid(1), "kept");
    db.exec(kRunawayConversationsSql);
  }
  // The budget is short so the test stays fast, while still being long enough that the open probes
  // finish within it.
  constexpr std::chrono::milliseconds kBudget{50};
  struct Case {
    const char* name;
    // An interval of 1 << 30 steps practically never reaches the progress handler, so these cases
    // pass only if the watchdog's timer interrupts on its own.
    int progress_steps;  // a huge interval leaves the stop to the timer alone
    bool snapshot;
  };
  const Case cases[] = {
      {"one statement", kProgressSteps, false},
      {"inside a snapshot read", kProgressSteps, true},
      {"by the timer, one statement", 1 << 30, false},
      {"by the timer, inside a snapshot read", 1 << 30, true},
  };
  const Uuid id = parse_uuid(testing::test_uuid(1)).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ReadStore> store = ReadStore::open(db_path(), OpenOptions{kBudget, c.progress_steps});
    ASSERT_TRUE(store) << store.error().chain();
    const auto started = std::chrono::steady_clock::now();
    const Status runaway = store->within_budget([&]() -> Status {
      // get_conversation reads inside one snapshot transaction, so the interrupt lands inside that
      // transaction. Whatever error it returns, finish() replaces its kind with DeadlineExceeded.
      if (c.snapshot) return store->get_conversation(id).ok() ? Status() : Error("failed");
      LIRK_RETURN_IF_ERROR(store->list_conversations(10, std::nullopt));
      return {};
    });
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(runaway);
    EXPECT_EQ(runaway.error().kind(), ErrorKind::DeadlineExceeded) << runaway.error().chain();
    // Between budget and two seconds: not stopped early, and not left running for the 10 s default
    // budget.
    EXPECT_GE(elapsed, kBudget);
    EXPECT_LT(elapsed, std::chrono::seconds(2));

    // A fresh budget, and a connection left outside any transaction.
    Result<std::optional<dto::Summary>> summary =
        store->within_budget([&] { return store->get_summary(id); });
    ASSERT_TRUE(summary) << summary.error().chain();
    ASSERT_TRUE(summary->has_value());
    EXPECT_EQ((*summary)->text, "kept");
  }
}

// An interrupt may land on any step of a read, its closing rollback included (a kept
// statement's step count runs on from one use to the next, so with a tiny interval every
// phase comes round). Whatever it hits, the read is over afterwards: the app can write, and
// the next read sees what it wrote.
TEST_F(OpenTest, AnInterruptedReadNeverKeepsTheAppFromWriting) {
  const Uuid id = parse_uuid(testing::test_uuid(1)).value();
  {
    FixtureDb db(db_path());
    db.add_conversation(testing::test_uuid(1), "title 0");
  }
  RawConnection app(db_path());
  // Intervals 1 to 40, four rounds each, so interrupts land at many different step offsets, the
  // closing rollback included.
  for (int steps = 1; steps <= 40; ++steps) {
    // A new store for each interval; its rounds reuse the same prepared statements.
    Result<ReadStore> store = ReadStore::open(db_path(), OpenOptions{kOperationBudget, steps});
    ASSERT_TRUE(store) << store.error().chain();
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE("interval " + std::to_string(steps) + ", round " + std::to_string(round));
      CancelSource cancel;
      const Status read = store->within_budget(
          [&]() -> Status {
            cancel.cancel();  // from now on every statement of the read is stopped
            return store->get_conversation(id).ok() ? Status() : Error("stopped");
          },
          cancel.token());
      // The app connection must be outside any transaction before it writes.
      EXPECT_EQ(sqlite3_get_autocommit(app.get()), 1);
      // Each iteration writes a distinct title, steps * 10 + round; for example interval 3, round
      // 2 writes "title 32". The next read can therefore only pass if it sees this iteration's
      // commit.
      const std::string title = "title " + std::to_string(steps * 10 + round);
      const std::string write = "BEGIN IMMEDIATE; UPDATE lirk SET title = '" + title + "'; COMMIT";
      // The write must commit, and the following read must return the new title. A read left open
      // by the interrupted operation could block this write or pin an older snapshot.
      ASSERT_EQ(sqlite3_exec(app.get(), write.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(app.get());

      Result<std::optional<dto::ConversationDetail>> next =
          store->within_budget([&] { return store->get_conversation(id); });
      ASSERT_TRUE(next) << next.error().chain();
      ASSERT_TRUE(next->has_value());
      EXPECT_EQ((*next)->title, title);
    }
  }
}

TEST_F(OpenTest, ACancelledOperationStopsAtOnceAndOnlyItself) {
  {
    FixtureDb db(db_path());
    db.add_conversation(testing::test_uuid(1), "One");
    db.add_summary(testing::test_uuid(1), "kept");
    db.exec(kRunawayConversationsSql);
  }
  Result<ReadStore> store = ReadStore::open(db_path());
  ASSERT_TRUE(store) << store.error().chain();
  const Uuid id = parse_uuid(testing::test_uuid(1)).value();

  // Cancelled before it starts: it never runs.
  CancelSource early;
  early.cancel();
  bool ran = false;
  // A token cancelled in advance makes started() fail, so the lambda is never called and ran stays
  // false.
  const Status skipped = store->within_budget(
      [&]() -> Status {
        ran = true;
        return {};
      },
      early.token());
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().kind(), ErrorKind::Cancelled);
  EXPECT_FALSE(ran);

  // Cancelled from another thread while it runs away: it stops within milliseconds.
  CancelSource during;
  // The cancellation fires from another thread, 30 ms into the runaway listing, long before the 10
  // s budget.
  std::future<void> canceller = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    during.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const Status stopped = store->within_budget(
      [&]() -> Status {
        LIRK_RETURN_IF_ERROR(store->list_conversations(10, std::nullopt));
        return {};
      },
      during.token());
  const auto elapsed = std::chrono::steady_clock::now() - started;
  canceller.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), ErrorKind::Cancelled);
  EXPECT_LT(elapsed, std::chrono::seconds(1));

  // Cancelled while it waits for a writer that holds the database: it stops waiting at once,
  // not at the end of the busy timeout.
  {
    RawConnection app(db_path());
    // An exclusive transaction makes the store's read wait on its 5000 ms busy timeout. A
    // cancellation at 100 ms must end that wait well under a second.
    ASSERT_EQ(sqlite3_exec(app.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    CancelSource waiting;
    std::future<void> waiting_canceller = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      waiting.cancel();
    });
    const auto waited_from = std::chrono::steady_clock::now();
    Result<std::optional<dto::Summary>> blocked =
        store->within_budget([&] { return store->get_summary(id); }, waiting.token());
    const auto waited = std::chrono::steady_clock::now() - waited_from;
    waiting_canceller.get();
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind(), ErrorKind::Cancelled);
    EXPECT_LT(waited, std::chrono::seconds(1));
  }

  // A cancellation that fires after its operation ended never reaches the next one.
  CancelSource late;
  // The late token is attached to an operation that completes before the token fires.
  ASSERT_TRUE(store->within_budget([&] { return store->get_summary(id); }, late.token()));
  Result<std::optional<dto::Summary>> next = store->within_budget([&] {
    // Cancelling the earlier operation's token here must not interrupt this operation, which runs
    // with no token. This shows the cancellation hook ended with its own operation.
    late.cancel();
    return store->get_summary(id);
  });
  ASSERT_TRUE(next) << next.error().chain();
  EXPECT_EQ(next->value().text, "kept");
}

// A probe that fails for a reason that may pass is not taken for a database that is not set
// up; a damaged file or one that is no database is.
TEST_F(OpenTest, AProbeFailureIsJudgedByItsCause) {
  { FixtureDb db(db_path()); }
  {  // A writer holds the database past the busy timeout.
    RawConnection app(db_path());
    // While the exclusive lock is held, open waits out its busy timeout, then still succeeds with
    // status Unreadable.
    ASSERT_EQ(sqlite3_exec(app.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    Result<ReadStore> locked = ReadStore::open(db_path());
    ASSERT_TRUE(locked) << locked.error().chain();
    EXPECT_EQ(locked->schema_status(), SchemaStatus::Unreadable);
    EXPECT_EQ(locked->schema_reason(), "the schema could not be read: database is locked");
  }
  {  // A hot journal: what a writer that died in the middle of a transaction leaves.
    const std::filesystem::path hot = dir_ / "hot.sqlite";
    RawConnection app(db_path());
    // A cache of two pages forces the uncommitted 300 rows of 4000 bytes to spill into the
    // database file, so a rollback journal exists. Copying the file and journal mid-transaction
    // yields a hot journal that only a writer could roll back.
    ASSERT_EQ(sqlite3_exec(app.get(),
                           "PRAGMA cache_size = 2; BEGIN; CREATE TABLE filler (v); WITH RECURSIVE "
                           "n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300) INSERT "
                           "INTO filler SELECT zeroblob(4000) FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(app.get());
    std::filesystem::copy_file(db_path(), hot);
    std::filesystem::copy_file(db_path().string() + "-journal", hot.string() + "-journal");
    Result<ReadStore> journal = ReadStore::open(hot);
    ASSERT_TRUE(journal) << journal.error().chain();
    EXPECT_EQ(journal->schema_status(), SchemaStatus::Unreadable);
    EXPECT_EQ(journal->schema_reason(),
              "the schema could not be read: attempt to write a readonly database")
        << journal->schema_reason();
  }
  const std::filesystem::path garbage = dir_ / "garbage.sqlite";
  // A file of 4096 'x' bytes is damaged rather than locked, so the failed probe counts as
  // NotInitialized.
  std::ofstream(garbage) << std::string(4096, 'x');
  Result<ReadStore> not_a_database = ReadStore::open(garbage);
  ASSERT_TRUE(not_a_database) << not_a_database.error().chain();
  EXPECT_EQ(not_a_database->schema_status(), SchemaStatus::NotInitialized);
}

class NoWriteTest : public StoreTest {
 protected:
  // Reads the whole file byte for byte, so the test can compare the database before and after the
  // queries.
  static std::string bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Lists the directory's file names, so any journal, WAL or shm file the store created would show
  // up as a difference.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(NoWriteTest, EveryOperationLeavesTheFileAsItWas) {
  db_.add_conversation(testing::test_uuid(1), "One");
  db_.add_person(testing::test_uuid(100), "Ann");
  db_.add_speaker(testing::test_uuid(10), testing::test_uuid(1), "Speaker 1",
                  testing::test_uuid(100));
  db_.add_transcript(testing::test_uuid(1),
                     {testing::SegmentRow{testing::test_uuid(10), 0, 1, "hi"}});
  db_.add_summary(testing::test_uuid(1), "hello summary");
  const std::string before = bytes_of(db_path());
  const std::set<std::string> files_before = files();
  {
    std::optional<ReadStore> store = open_store();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->list_conversations(200, std::nullopt).ok());
    // The first search sets the search engine up on the connection; the second then runs with it
    // already in place.
    EXPECT_TRUE(store->search_transcripts("hi", 100).ok());
    EXPECT_TRUE(store->search_transcripts("hello", 100).ok());
    EXPECT_TRUE(store->get_conversation(uuid(1)).ok());
    EXPECT_TRUE(store->get_summary(uuid(1)).ok());
    EXPECT_TRUE(store->list_people("a", 500).ok());
    EXPECT_TRUE(store->summarization_context(uuid(1)).ok());
    // Checked while the store is still open, and again after it is destroyed, since side files
    // could appear or remain at either point.
    EXPECT_EQ(files(), files_before);
  }
  EXPECT_EQ(files(), files_before);
  // The comparison sits inside EXPECT_TRUE, so a failure does not print the whole binary file.
  EXPECT_TRUE(bytes_of(db_path()) == before);
}

}  // namespace
}  // namespace lirk_mcp::store
