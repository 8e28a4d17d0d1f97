#include "server/lirk_server.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "fixture/fixture_db.h"
#include "mcp/session.h"
#include "support/scoped_env.h"
#include "support/server_test_support.h"
#include "support/stack_use.h"
#include "support/store_test_fixture.h"

namespace lirk_mcp::server {
namespace {

using lirk_mcp::testing::FixtureDb;
using lirk_mcp::testing::ScopedEnv;
using lirk_mcp::testing::test_uuid;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using testing::LogCapture;
using testing::open_store;
using testing::TempDir;
using testing::ToolText;

constexpr std::string_view kNotSetUp =
    "Lirk's data isn't set up yet. Open the Lirk app once, then try again.";

// A resolver whose answer depends on how many times it was asked before (0 for the first).
Resolver scripted(std::function<Result<std::filesystem::path>(int call)> answer) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  return [calls, answer = std::move(answer)]() { return answer((*calls)++); };
}

// The listing as the client sees it; every database here holds one conversation whose title
// tells the databases apart.
ToolText listing(LirkServer& server) {
  return testing::tool_text(testing::call(server, "list_conversations"));
}

class ReadPathTest : public ::testing::Test {
 protected:
  // A database holding one conversation called `title`.
  std::filesystem::path database(const std::filesystem::path& path, const std::string& title) {
    std::filesystem::create_directories(path.parent_path());
    FixtureDb db(path);
    db.add_conversation(test_uuid(1), title);
    return path;
  }

  // What the listing answers for the database made with `title`.
  static ToolText answer_from(const std::string& title) {
    return {R"([{"id":"00000000-0000-4000-8000-000000000001","title":")" + title +
                R"(","date":"2025-03-14T09:26:53Z","durationSeconds":90.0,"status":"complete",)"
                R"("language":"en"}])",
            false};
  }

  static ToolText generic() { return {std::string(kGenericFailure), true}; }

  TempDir dir_;
  LogCapture log_;
};

TEST_F(ReadPathTest, FixedModeNeverReadsTheRegistry) {
  const auto fixed = database(dir_ / "fixed.sqlite", "Fixed");
  // A registry that names another profile, under a HOME that the server could see.
  const std::string other = test_uuid(9);
  const auto base = dir_ / "home" / "Library" / "Application Support" / "app.lirk.Lirk";
  database(base / "profiles" / other / "Lirk.sqlite", "Other");
  std::ofstream(base / "profiles" / "registry.json")
      << R"({"schemaVersion":1,"activeProfileId":")" << other << R"(","profiles":[{"id":")" << other
      << R"("}]})";
  const ScopedEnv home("HOME", (dir_ / "home").string());

  LirkServer server(open_store(fixed));
  EXPECT_EQ(listing(server), answer_from("Fixed"));
  EXPECT_EQ(listing(server), answer_from("Fixed"));
  EXPECT_TRUE(log_.lines().empty());
}

// A call the client gave up on before it reached the store never reads it (nor asks the
// registry); the tool's handler learns of the cancellation from the call's context alone.
TEST_F(ReadPathTest, ACallCancelledBeforeItReadsNeverReads) {
  const auto a = database(dir_ / "a.sqlite", "Profile A");
  auto asked = std::make_shared<std::atomic<int>>(0);
  LirkServer server = LirkServer::following_active_profile(a, open_store(a), [a, asked] {
    ++*asked;
    return Result<std::filesystem::path>(a);
  });
  mcp::ToolCallContext context;
  context.request_id = std::int64_t{1};
  context.name = "list_conversations";
  CancelSource cancel;
  cancel.cancel();
  context.cancellation = cancel.token();
  EXPECT_EQ(testing::tool_text(server.call_tool(*server.find_tool("list_conversations"), context)),
            generic());
  EXPECT_EQ(*asked, 0);
  EXPECT_EQ(log_.texts(info), std::vector<std::string>{"list_conversations was cancelled before "
                                                       "it read"});
  // The next call, not cancelled, reads as usual.
  EXPECT_EQ(listing(server), answer_from("Profile A"));
}

TEST_F(ReadPathTest, SwitchesToTheNewProfileBetweenCalls) {
  const auto a = database(dir_ / "a.sqlite", "Profile A");
  const auto b = database(dir_ / "b.sqlite", "Profile B");
  // Both resolutions of the first call see A; the registry then names B.
  LirkServer server = LirkServer::following_active_profile(
      a, open_store(a), scripted([&](int call) { return call < 2 ? a : b; }));

  EXPECT_EQ(listing(server), answer_from("Profile A"));
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(listing(server), answer_from("Profile B"));
  EXPECT_EQ(log_.texts(info),
            std::vector<std::string>{"Lirk MCP active profile changed: " + b.string()});
  // Same path again: no reopening, no further line.
  EXPECT_EQ(listing(server), answer_from("Profile B"));
  EXPECT_EQ(log_.lines().size(), 1u);
}

TEST_F(ReadPathTest, DiscardsAResultReadWhileTheProfileChanged) {
  const auto a = database(dir_ / "a.sqlite", "Profile A");
  const auto b = database(dir_ / "b.sqlite", "Profile B");
  // The first call's read happens on A, but the revalidation after it already sees B.
  LirkServer server = LirkServer::following_active_profile(
      a, open_store(a), scripted([&](int call) { return call < 1 ? a : b; }));

  EXPECT_EQ(listing(server), generic());
  EXPECT_EQ(log_.texts(warn),
            std::vector<std::string>{"list_conversations discarded a result because the active "
                                     "Lirk profile changed during the read"});
  EXPECT_TRUE(log_.texts(info).empty()) << "the discarding call must not switch the store";

  EXPECT_EQ(listing(server), answer_from("Profile B"));
  EXPECT_EQ(log_.texts(info),
            std::vector<std::string>{"Lirk MCP active profile changed: " + b.string()});
}

TEST_F(ReadPathTest, KeepsTheOldStoreWhenTheNewDatabaseCannotBeOpened) {
  const auto a = database(dir_ / "a.sqlite", "Profile A");
  const auto missing = dir_ / "missing" / "Lirk.sqlite";
  // Calls 1 and 2 (resolutions 0 to 3) point at a database that does not exist; then A again.
  LirkServer server = LirkServer::following_active_profile(
      a, open_store(a), scripted([&](int call) { return call < 2 ? missing : a; }));

  EXPECT_EQ(listing(server), generic());
  EXPECT_EQ(listing(server), generic());
  const std::vector<std::string> errors = log_.texts(err);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(
      errors[0].starts_with("list_conversations could not resolve the active profile: opening "
                            "Lirk database read-only at " +
                            missing.string() + ": "))
      << errors[0];
  EXPECT_FALSE(std::filesystem::exists(missing));

  // The registry names A again: A's store is still open, so nothing is switched.
  EXPECT_EQ(listing(server), answer_from("Profile A"));
  EXPECT_TRUE(log_.texts(info).empty());
}

TEST_F(ReadPathTest, SwitchesToADatabaseThatIsNotSetUpAndLetsTheGateAnswer) {
  const auto a = database(dir_ / "a.sqlite", "Profile A");
  const auto fresh = dir_ / "fresh.sqlite";
  { FixtureDb empty(fresh, /*schema=*/false); }
  LirkServer server =
      LirkServer::following_active_profile(a, open_store(a), scripted([&](int) { return fresh; }));

  EXPECT_EQ(listing(server), (ToolText{std::string(kNotSetUp), true}));
  EXPECT_EQ(log_.texts(info),
            std::vector<std::string>{"Lirk MCP active profile changed: " + fresh.string()});
  EXPECT_TRUE(log_.texts(err).empty()) << "a gate refusal is not logged";
}

TEST_F(ReadPathTest, LogsEachFailureOfTheResolverWithItsChain) {
  const auto a = database(dir_ / "a.sqlite", "Profile A");
  struct Case {
    const char* name;
    int failing_call;  // 0: before the read, 1: the revalidation after it
    const char* want;
  };
  const Case cases[] = {
      {"before the read", 0,
       "list_conversations could not resolve the active profile: reading registry.json: "
       "Permission denied"},
      {"after the read", 1,
       "list_conversations could not revalidate the active profile after reading: reading "
       "registry.json: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    LirkServer server = LirkServer::following_active_profile(
        a, open_store(a), scripted([&](int call) -> Result<std::filesystem::path> {
          if (call == c.failing_call) {
            return Error("Permission denied").context("reading registry.json");
          }
          return a;
        }));
    EXPECT_EQ(listing(server), generic());
    EXPECT_EQ(log.texts(err), std::vector<std::string>{c.want});
    // The lock was released: the next call is answered.
    EXPECT_EQ(listing(server), answer_from("Profile A"));
  }
}

TEST_F(ReadPathTest, LogLinesStayValidTextWhenAnErrorQuotesOtherBytes) {
  const auto a = database(dir_ / "a.sqlite", "Profile A");
  for (const int failing_call : {0, 1}) {
    SCOPED_TRACE(failing_call);
    LogCapture log;
    LirkServer server = LirkServer::following_active_profile(
        a, open_store(a), scripted([&](int call) -> Result<std::filesystem::path> {
          if (call == failing_call) {
            return Error("invalid string; last read: '\"\xFF'").context("decoding /home/caf\xE9");
          }
          return a;
        }));
    EXPECT_EQ(listing(server), generic());
    const std::vector<std::string> errors = log.texts(err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].ends_with(
        "decoding /home/caf\xEF\xBF\xBD: invalid string; last read: '\"\xEF\xBF\xBD'"))
        << errors[0];
  }
}

TEST_F(ReadPathTest, LogsAFailedReadWithTheDatabaseErrorsOwnText) {
  const auto broken = dir_ / "broken.sqlite";
  {
    FixtureDb db(broken);
    db.exec("DROP TABLE lirk");
  }
  LirkServer server(open_store(broken));
  EXPECT_EQ(listing(server), generic());
  const std::vector<std::string> errors = log_.texts(err);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("list_conversations failed: ")) << errors[0];
  EXPECT_NE(errors[0].find("no such table"), std::string::npos) << errors[0];
}

TEST_F(ReadPathTest, TheSchemaGateRefusesWithTheUserSentenceAndLogsTheVersionsFound) {
  struct Case {
    const char* name;
    const char* versions;  // schema_meta row; empty: no app schema at all
    std::optional<std::string_view> refusal;
    const char* reason;  // the logged reason, when refused
  };
  const Case cases[] = {
      {"ready", "(1, 13, 13)", std::nullopt, ""},
      {"unversioned", "", std::nullopt, ""},
      {"database older", "(1, 12, 12)",
       "Lirk is finishing an update. Open the Lirk app once, then try again.",
       "schema version 12, minimum reader version 12; this reader is version 13"},
      {"reader too old", "(1, 14, 14)",
       "This Lirk connector is out of date. Open the Lirk app once to refresh it, then try "
       "again.",
       "schema version 14, minimum reader version 14; this reader is version 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto path = dir_ / (std::string(c.name) + ".sqlite");
    {
      FixtureDb db(path);
      db.exec("DELETE FROM schema_meta");
      if (*c.versions) db.exec(std::string("INSERT INTO schema_meta VALUES ") + c.versions);
    }
    LirkServer server(open_store(path));
    for (int call = 0; call < 2; ++call) {
      const ToolText got = listing(server);
      if (c.refusal) {
        EXPECT_EQ(got, (ToolText{std::string(*c.refusal), true}));
      } else {
        EXPECT_EQ(got, (ToolText{"[]", false}));
      }
    }
    // A refusal is logged once, however often it is answered.
    if (c.refusal) {
      EXPECT_EQ(log.texts(warn), std::vector<std::string>{"Lirk database at " + path.string() +
                                                          " refused: " + c.reason});
      EXPECT_EQ(log.lines().size(), 1u);
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST_F(ReadPathTest, FallsBackToTheRegistryLessDatabaseWhenTheRegistryIsDeleted) {
  const std::string profile = test_uuid(7);
  const auto base = dir_ / "Library" / "Application Support" / "app.lirk.Lirk";
  const auto registry = base / "profiles" / "registry.json";
  const auto profile_db = database(base / "profiles" / profile / "Lirk.sqlite", "Profile");
  const auto write_registry = [&] {
    std::ofstream(registry) << R"({"schemaVersion":1,"activeProfileId":")" << profile
                            << R"(","profiles":[{"id":")" << profile << R"("}]})";
  };
  write_registry();
  // The resolver of following mode is the real registry lookup.
  LirkServer server = LirkServer::following_active_profile(profile_db, open_store(profile_db),
                                                           registry_resolver(dir_.path()));
  EXPECT_EQ(listing(server), answer_from("Profile"));

  // No registry and no database in the base directory: the old store stays.
  std::filesystem::remove(registry);
  EXPECT_EQ(listing(server), generic());
  const std::vector<std::string> errors = log_.texts(err);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with(
      "list_conversations could not resolve the active profile: opening Lirk database "
      "read-only at " +
      (base / "Lirk.sqlite").string()))
      << errors[0];
  write_registry();
  EXPECT_EQ(listing(server), answer_from("Profile"));
  EXPECT_TRUE(log_.texts(info).empty());

  // No registry, but a database in the base directory: the state switches to it.
  std::filesystem::remove(registry);
  database(base / "Lirk.sqlite", "Legacy");
  EXPECT_EQ(listing(server), answer_from("Legacy"));
  EXPECT_EQ(log_.texts(info), std::vector<std::string>{"Lirk MCP active profile changed: " +
                                                       (base / "Lirk.sqlite").string()});
}

TEST_F(ReadPathTest, ResolvesOutsideTheLock) {
  const auto a = database(dir_ / "a.sqlite", "Profile A");
  std::promise<void> first_resolving;
  std::promise<void> release_first;
  std::shared_future<void> released = release_first.get_future().share();
  LirkServer server =
      LirkServer::following_active_profile(a, open_store(a), scripted([&](int call) {
                                             if (call == 0) {
                                               first_resolving.set_value();
                                               released.wait_for(std::chrono::seconds(10));
                                             }
                                             return a;
                                           }));

  std::future<ToolText> slow = std::async(std::launch::async, [&] { return listing(server); });
  first_resolving.get_future().wait();
  // While the first call is still asking the registry, another call gets the store.
  std::future<ToolText> quick = std::async(std::launch::async, [&] { return listing(server); });
  const bool answered = quick.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  release_first.set_value();
  EXPECT_TRUE(answered) << "a call waited for another call's registry lookup";
  EXPECT_EQ(quick.get(), answer_from("Profile A"));
  EXPECT_EQ(slow.get(), answer_from("Profile A"));
}

TEST_F(ReadPathTest, ConcurrentCallsThatSeeANewProfileOpenItOnce) {
  const auto a = database(dir_ / "a.sqlite", "Profile A");
  const auto b = database(dir_ / "b.sqlite", "Profile B");
  std::latch both_resolved(2);
  LirkServer server =
      LirkServer::following_active_profile(a, open_store(a), scripted([&](int call) {
                                             // Both calls see B before either takes the lock.
                                             if (call < 2) both_resolved.arrive_and_wait();
                                             return b;
                                           }));

  std::future<ToolText> first = std::async(std::launch::async, [&] { return listing(server); });
  std::future<ToolText> second = std::async(std::launch::async, [&] { return listing(server); });
  EXPECT_EQ(first.get(), answer_from("Profile B"));
  EXPECT_EQ(second.get(), answer_from("Profile B"));
  EXPECT_EQ(log_.texts(info),
            std::vector<std::string>{"Lirk MCP active profile changed: " + b.string()});
}

// Plays the app writing its database in place, on a connection of its own.
void app_writes(const std::filesystem::path& path, const std::string& sql) {
  const store::RawConnection app(path);
  char* message = nullptr;
  if (sqlite3_exec(app.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    ADD_FAILURE() << message;
  }
  sqlite3_free(message);
}

TEST_F(ReadPathTest, ARefusalClearsOnTheFirstCallAfterTheAppHasFinished) {
  struct Case {
    const char* name;
    bool following;
    std::function<void(const std::filesystem::path&)> before;  // the database at start-up
    const char* finish;                                        // what the app does then
    const char* reason;
  };
  const auto migrating = [&](const std::filesystem::path& path) {
    database(path, "Migrated");
    app_writes(path, "UPDATE schema_meta SET schema_version = 12, min_reader_version = 12");
  };
  const std::string set_up = std::string(lirk_mcp::testing::kAppSchemaSql) +
                             "; INSERT INTO schema_meta VALUES (1, 13, 13)";
  const Case cases[] = {
      {"migrated", false, migrating,
       "UPDATE schema_meta SET schema_version = 13, min_reader_version = 13",
       "schema version 12, minimum reader version 12; this reader is version 13"},
      {"migrated, following the profile", true, migrating,
       "UPDATE schema_meta SET schema_version = 13, min_reader_version = 13",
       "schema version 12, minimum reader version 12; this reader is version 13"},
      {"set up", false, [](const std::filesystem::path& path) { FixtureDb empty(path, false); },
       set_up.c_str(), "no schema version record and no lirk table"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto path = dir_ / ("case" + std::to_string(++n)) / "Lirk.sqlite";
    std::filesystem::create_directories(path.parent_path());
    c.before(path);
    LirkServer server = c.following
                            ? LirkServer::following_active_profile(
                                  path, open_store(path), scripted([&](int) { return path; }))
                            : LirkServer(open_store(path));
    const ToolText refused = listing(server);
    EXPECT_TRUE(refused.is_error);
    EXPECT_NE(refused.text, kGenericFailure);
    EXPECT_EQ(listing(server), refused);

    app_writes(path, c.finish);
    const ToolText served = listing(server);
    EXPECT_FALSE(served.is_error) << served;
    EXPECT_EQ(log.texts(warn), std::vector<std::string>{"Lirk database at " + path.string() +
                                                        " refused: " + c.reason})
        << "logged once, when the refusal began";
    EXPECT_EQ(log.texts(info),
              std::vector<std::string>{"Lirk database at " + path.string() + " is ready"});
  }
}

// Each call judges a refused store again. Behind a writer's lock that judgement fails on the
// busy timeout, and the call answers then: nothing more is set up on a store it refuses, so
// nothing waits for the lock a second time.
TEST_F(ReadPathTest, ACallThatJudgesARefusedStoreBehindALockWaitsForItOnce) {
  const auto path = dir_ / "Lirk.sqlite";
  { FixtureDb empty(path, /*schema=*/false); }
  LirkServer server(open_store(path));
  ASSERT_EQ(listing(server), (ToolText{std::string(kNotSetUp), true}));

  const store::RawConnection app(path);
  ASSERT_EQ(sqlite3_exec(app.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto sent = std::chrono::steady_clock::now();
  const ToolText locked = listing(server);
  const auto waited = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(sqlite3_exec(app.get(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(locked, generic());
  EXPECT_GE(waited, std::chrono::milliseconds(4500)) << "the busy timeout is 5 s";
  EXPECT_LT(waited, std::chrono::milliseconds(5500)) << "the call waited for the lock twice";
}

TEST_F(ReadPathTest, ReopensWhenTheFileAtThePathIsReplaced) {
  const auto path = database(dir_ / "Lirk.sqlite", "Original");
  LirkServer server(open_store(path));
  EXPECT_EQ(listing(server), answer_from("Original"));

  // Written in place: still the file that is open.
  app_writes(path, "UPDATE lirk SET title = 'Written'");
  EXPECT_EQ(listing(server), answer_from("Written"));
  EXPECT_TRUE(log_.lines().empty());

  // A backup restored over it.
  std::filesystem::rename(database(dir_ / "backup.sqlite", "Restored"), path);
  EXPECT_EQ(listing(server), answer_from("Restored"));
  EXPECT_EQ(log_.texts(info),
            std::vector<std::string>{"Lirk database reopened, the file at its path was replaced: " +
                                     path.string()});

  // Gone: each call fails and says why, until a database is back.
  std::filesystem::remove(path);
  EXPECT_EQ(listing(server), generic());
  EXPECT_EQ(
      log_.texts(err),
      std::vector<std::string>{"list_conversations could not reopen the Lirk database: "
                               "opening Lirk database read-only at " +
                               path.string() + ": unable to open database file: " + path.string()});
  database(path, "Back");
  EXPECT_EQ(listing(server), answer_from("Back"));
}

TEST_F(ReadPathTest, AReadPastItsTimeBudgetFailsAndReleasesTheStore) {
  const auto path = dir_ / "runaway.sqlite";
  {
    FixtureDb db(path);
    db.add_conversation(test_uuid(1), "One");
    db.add_summary(test_uuid(1), "Still readable");
    db.exec(store::kRunawayConversationsSql);
  }
  LirkServer server(open_store(path, store::OpenOptions{std::chrono::milliseconds(50)}));
  EXPECT_EQ(listing(server), generic());
  const std::vector<std::string> warnings = log_.texts(warn);
  ASSERT_EQ(warnings.size(), 1u);
  const std::string prefix = "list_conversations was stopped after ";
  const std::string suffix = " ms: the read ran past its time budget";
  ASSERT_TRUE(warnings[0].starts_with(prefix) && warnings[0].ends_with(suffix)) << warnings[0];
  const int elapsed_ms = std::stoi(warnings[0].substr(prefix.size()));
  EXPECT_GE(elapsed_ms, 50);
  EXPECT_LT(elapsed_ms, 5000);
  EXPECT_TRUE(log_.texts(err).empty());

  const ToolText summary = testing::tool_text(
      testing::call(server, "get_summary", R"({"id":"00000000-0000-4000-8000-000000000001"})"));
  EXPECT_FALSE(summary.is_error) << summary;
  EXPECT_NE(summary.text.find("Still readable"), std::string::npos) << summary;
}

// A conversation listing over a view whose title is scalar subqueries nested `depth` deep.
std::string nested_text(int depth) {
  std::string text = "'t'";
  for (int i = 0; i < depth; ++i) text = "(SELECT " + text + ")";
  return text;
}

// The deepest `depth` for which this SQLite parses `statement(depth)` under the store's limit:
// its parser's stack or the limit on expression depth ends the nesting, whichever comes first.
int deepest_sqlite_parses(const std::function<std::string(int depth)>& statement) {
  sqlite3* raw = nullptr;
  sqlite3_open(":memory:", &raw);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  sqlite3_limit(db.get(), SQLITE_LIMIT_EXPR_DEPTH, store::kMaxExpressionDepth);
  int parses = 0;
  int fails = store::kMaxExpressionDepth + 1;
  while (fails - parses > 1) {
    const int depth = (parses + fails) / 2;
    sqlite3_stmt* prepared = nullptr;
    const int rc = sqlite3_prepare_v2(db.get(), statement(depth).c_str(), -1, &prepared, nullptr);
    sqlite3_finalize(prepared);
    (rc == SQLITE_OK ? parses : fails) = depth;
  }
  return parses;
}

// A tool call's stack is sized from the deepest work one does; a change that makes that work
// deeper must show here long before a thread overruns its stack. SQLite's recursion follows
// what a database's views hold, up to its own limits (500 terms in a compound select, and
// nesting as deep as it parses); JSON arguments nest 128 levels at most.
TEST(CallStackTest, TheDeepestCallsTakeLessThanHalfOfTheirThreadsStack) {
  const std::string columns =
      " AS id, 't' AS title, '2025-03-14 09:26:53.000' AS date, 90 AS duration, 'complete' AS "
      "status, NULL AS detectedLanguage, '' AS notes";
  std::string compound = "DROP TABLE lirk; CREATE VIEW lirk AS SELECT 1" + columns;
  for (int i = 2; i <= 500; ++i) {
    compound += " UNION ALL SELECT " + std::to_string(i) +
                ", 't', '2025-03-14', 90, 'complete', "
                "NULL, ''";
  }
  const auto nested_view = [](int levels) {
    return "CREATE VIEW lirk AS SELECT '" + test_uuid(1) + "' AS id, " + nested_text(levels) +
           " AS title, '2025-03-14' AS date, 90 AS duration, 'complete' AS status, NULL AS "
           "detectedLanguage, '' AS notes";
  };
  const int depth = deepest_sqlite_parses(nested_view);
  const std::string nested = "DROP TABLE lirk; " + nested_view(depth);
  std::string arguments = "1";
  for (int i = 0; i < 126; ++i) arguments = "[" + arguments + "]";
  arguments = R"({"limit":)" + arguments + "}";
  std::string query;
  for (int term = 0; query.size() + 4 <= 200; ++term) {
    query += std::string{static_cast<char>('a' + term % 26), static_cast<char>('a' + term / 26)};
    query += "* ";
  }
  struct Case {
    const char* name;
    std::string sql;  // applied to the library first
    const char* tool;
    std::string arguments;
  };
  const Case cases[] = {
      {"a listing over 500 compound terms", compound, "list_conversations", "{}"},
      {"a listing over subqueries nested as deep as SQLite parses", nested, "list_conversations",
       "{}"},
      {"arguments nested as deep as the JSON reader takes", "", "list_conversations", arguments},
      {"a search of the longest query, all prefixes", "", "search_transcripts",
       R"({"query":")" + query + R"("})"},
  };
  TempDir dir;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / ("deep" + std::to_string(++index) + ".sqlite");
    {
      FixtureDb db(path);
      db.add_conversation(test_uuid(1), "budget talk");
      db.add_transcript(test_uuid(1), {{std::nullopt, 0.0, 1.0, "the budget is fine"}});
      if (!c.sql.empty()) db.exec(c.sql);
    }
    std::optional<ToolText> answer;
    // Opening the store runs on the call's thread too: a profile switch does that.
    const std::optional<std::size_t> used =
        lirk_mcp::testing::stack_used(mcp::kCallStackBytes, [&] {
          LirkServer server(open_store(path));
          answer = testing::tool_text(testing::call(server, c.tool, c.arguments.c_str()));
        });
    ASSERT_TRUE(used);
    ASSERT_TRUE(answer);
    std::printf("%s (depth %d): %zu KiB of the %zu KiB stack\n", c.name, depth, *used >> 10,
                mcp::kCallStackBytes >> 10);
    EXPECT_LT(*used, mcp::kCallStackBytes / 2);
  }
}

}  // namespace
}  // namespace lirk_mcp::server
