// Runs the built lirk-mcp binary: usage, argument errors, the health check on databases in
// every schema state, and finding the database through the profile registry.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/version.h"
#include "fixture/fixture_db.h"
#include "fixture/temp_dir.h"
#include "main/cli.h"
#include "support/golden.h"
#include "support/subprocess.h"

// Declared for the posix_spawn call below, which hands the child this test process's own
// environment rather than the HOME and SPDLOG_LEVEL that run() sets.
extern char** environ;

namespace lirk_mcp {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDb;
using ::testing::HasSubstr;
using testing::lines_of;
using ::testing::MatchesRegex;
using testing::run_binary;
using testing::RunResult;
using testing::test_uuid;

// The exact line a passing health check prints: keys in alphabetical order, schema "13", the
// golden tool count unquoted, the built version, and the newline that ends the line.
const std::string kHealthy = R"({"ok":true,"schema":"13","tools":)" + testing::golden_tool_count() +
                             R"(,"version":")" + std::string(kVersion) + "\"}\n";

// Builds the failing form of the health line, with "error" and "message" ahead of "ok" to keep the
// alphabetical key order. The message is pasted in without JSON escaping, so it must not contain
// quotes or backslashes.
std::string failed_line(std::string_view code, std::string_view message) {
  return R"({"error":")" + std::string(code) + R"(","message":")" + std::string(message) +
         R"(","ok":false,"schema":"13","tools":)" + testing::golden_tool_count() +
         R"(,"version":")" + std::string(kVersion) + "\"}\n";
}

const std::string kOpenFailed =
    failed_line("open_failed",
                "Lirk's data could not be opened. Make sure the Lirk app has run at least once.");
const std::string kNotInitialized = failed_line(
    "not_initialized", "Lirk's data isn't set up yet. Open the Lirk app once, then try again.");

// One log line of the main flow at ERROR: timestamp, level, target, message.
::testing::Matcher<std::string> error_line(const std::string& message_regex) {
  // MatchesRegex must match the whole line, so this also pins the layout: a UTC timestamp, the
  // level, then the lirk_mcp target before the message.
  return MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z ERROR lirk_mcp: " + message_regex);
}

// Each test gets a fresh temporary directory. dir_ becomes the child's HOME, and base_ is where
// the profile registry and the single database are looked up below it.
class MainTest : public ::testing::Test {
 protected:
  // Parent directories are created first; binary mode keeps the text byte for byte, including
  // invalid JSON.
  static void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // A healthy database with one conversation.
  static void healthy_db(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // The fixture object is destroyed when this function returns, so the database is complete
    // before any binary run reads it.
    FixtureDb db(path);
    db.add_conversation(test_uuid(1), "Standup");
  }

  // Runs the binary with HOME set to the test directory, so the registry is ours.
  RunResult run(const std::vector<std::string>& args) const {
    // INFO level is needed so the start-up line checked in the serving test reaches stderr; HOME
    // keeps every registry lookup inside the temporary directory.
    return run_binary(args, {{"HOME", dir_.string()}, {"SPDLOG_LEVEL", "info"}});
  }

  lirk_mcp::testing::TempDir temp_;
  // Declared after temp_, so it is initialised from an already-created directory; reordering these
  // members would break that.
  const fs::path dir_ = temp_.path();
  const fs::path base_ = dir_ / "Library" / "Application Support" / "app.lirk.Lirk";
};

TEST_F(MainTest, PrintsUsageWithoutTouchingAnything) {
  // A registry that cannot be read shows that nothing below looks at it.
  fs::create_directories(base_ / "profiles" / "registry.json");
  // A help flag wins over anything after it, and over --health-check. In the last run "x" is
  // consumed as the value of --db-path, so -h is still seen as a flag.
  const std::vector<std::vector<std::string>> runs = {{"--help"},
                                                      {"-h"},
                                                      {"--help", "--bogus"},
                                                      {"--health-check", "--help"},
                                                      {"--db-path", "x", "-h"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args.front());
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, testing::golden_text("usage.txt"));
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(MainTest, RefusesBadArgumentsWithStatusTwo) {
  fs::create_directories(base_ / "profiles" / "registry.json");
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // Order matters: an unknown argument before --help is an error, while --help before it prints
  // usage. A trailing --db-path with no value fails even when an earlier one had a value.
  const Case cases[] = {
      {{"--bogus", "--help"}, "error: unknown argument '--bogus' (try --help)\n"},
      {{"--health-check", "extra"}, "error: unknown argument 'extra' (try --help)\n"},
      {{"--db-path"}, "error: --db-path requires a value\n"},
      {{"--db-path", "a.sqlite", "--db-path"}, "error: --db-path requires a value\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(MainTest, HealthCheckJudgesTheDatabase) {
  struct Case {
    const char* name;
    const char* sql;  // run on a fixture with the app's schema; nullptr: no schema at all
    std::string want;
  };
  // Schema 12 is older than the reader's 13; a min_reader_version of 14 above 13 means the reader
  // is too old. Removing schema_meta rows still counts as healthy.
  const Case cases[] = {
      {"ready", "", kHealthy},
      {"ready and empty", "DELETE FROM lirk", kHealthy},
      {"unversioned", "DELETE FROM schema_meta", kHealthy},
      {"database older", "UPDATE schema_meta SET schema_version = 12",
       failed_line("database_older",
                   "Lirk is finishing an update. Open the Lirk app once, then try again.")},
      {"reader too old", "UPDATE schema_meta SET schema_version = 12, min_reader_version = 14",
       failed_line("reader_too_old",
                   "This Lirk connector is out of date. Open the Lirk app once to refresh it, "
                   "then try again.")},
      {"not initialized", nullptr, kNotInitialized},
      {"probe fails", "DROP TABLE lirk",
       failed_line("read_failed", "Lirk's data could not be read.")},
  };
  // A counter gives each case its own database file, so no case sees another's leftovers.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / ("db" + std::to_string(++n) + ".sqlite");
    {
      // The second argument is false only for the "not initialized" case: the file gets no schema
      // at all.
      FixtureDb db(path, c.sql != nullptr);
      if (c.sql != nullptr) {
        db.add_conversation(test_uuid(1), "Standup");
        db.exec(c.sql);
      }
    }
    const RunResult result = run({"--health-check", "--db-path", path.string()});
    EXPECT_EQ(result.out, c.want);
    // Exit status 0 goes exactly with the healthy line, and 1 with every failure line.
    EXPECT_EQ(result.status, c.want == kHealthy ? 0 : 1);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(MainTest, HealthCheckOfAFileThatIsNotADatabase) {
  const fs::path path = dir_ / "notes.txt";
  // A plain text file still opens, so it is judged as not set up, not as open_failed.
  write_file(path, "This is not an SQLite database, just some text that is long enough.\n");
  const RunResult result = run({"--health-check", "--db-path=" + path.string()});
  EXPECT_EQ(result.out, kNotInitialized);
  EXPECT_EQ(result.status, 1);
}

TEST_F(MainTest, HealthCheckOfAMissingFileNamesItAndCreatesNothing) {
  const fs::path path = dir_ / "missing.sqlite";
  const RunResult result = run({"--health-check", "--db-path", path.string()});
  EXPECT_EQ(result.out, kOpenFailed);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(
      lines_of(result.err),
      ::testing::ElementsAre(error_line("health check could not open the Lirk database at " +
                                        path.string() + ": .*missing.sqlite.*")));
  // Opening read-only must not create the missing file.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(MainTest, DbPathIsTakenAsGiven) {
  const fs::path healthy = dir_ / "x.sqlite";
  healthy_db(healthy);
  // Kept with its leading space, the value names another (missing) file.
  RunResult result = run({"--health-check", "--db-path", " " + healthy.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("database at  " + healthy.string() + ":"));

  // "--help" after --db-path is the path, not the usage request.
  result = run({"--db-path", "--help", "--health-check"});
  EXPECT_EQ(result.out, kOpenFailed);
  EXPECT_THAT(result.err, HasSubstr("database at --help:"));

  // The last --db-path wins.
  result = run({"--health-check", "--db-path", (dir_ / "a.sqlite").string(),
                "--db-path=" + healthy.string()});
  EXPECT_EQ(result.out, kHealthy);

  // Path bytes that are not UTF-8 reach the file system unchanged and are shown replaced.
  const std::string odd = (dir_ / "caf\xe9.sqlite").string();
  healthy_db(odd);
  result = run({"--health-check", "--db-path", odd});
  EXPECT_EQ(result.out, kHealthy);
  result = run({"--health-check", "--db-path", (dir_ / "missing\xe9.sqlite").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("missing\xEF\xBF\xBD.sqlite"));
}

TEST_F(MainTest, HealthCheckFindsTheActiveProfilesDatabase) {
  const std::string active = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  write_file(base_ / "profiles" / "registry.json",
             R"({"schemaVersion":1,"activeProfileId":")" + active + R"(","profiles":[{"id":")" +
                 test_uuid(2) + R"("},{"id":")" + active + R"(","displayName":"Work"}]})");
  healthy_db(base_ / "profiles" / "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0" / "Lirk.sqlite");
  // No usable --db-path: the active profile's database is checked.
  const std::vector<std::vector<std::string>> runs = {
      {"--health-check"},
      {"--health-check", "--db-path="},
      {"--health-check", "--db-path", "   "},
      {"--health-check", "--db-path=${DB_PATH}"},
      {"--health-check", "--db-path", "/nowhere/a.sqlite", "--db-path", ""},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.back());
    const RunResult result = run(args);
    EXPECT_EQ(result.out, kHealthy);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(MainTest, WithoutARegistryTheSingleDatabaseIsUsed) {
  // With no registry the database is Lirk.sqlite directly under base_. While it is missing it is
  // reported and not created; once made, it passes.
  const fs::path single = base_ / "Lirk.sqlite";
  RunResult result = run({"--health-check"});
  EXPECT_EQ(result.out, kOpenFailed);
  EXPECT_THAT(result.err, HasSubstr("database at " + single.string() + ":"));
  EXPECT_FALSE(fs::exists(single));

  healthy_db(single);
  result = run({"--health-check"});
  EXPECT_EQ(result.out, kHealthy);
  EXPECT_EQ(result.status, 0);
}

TEST_F(MainTest, AnUnusableRegistryEndsBeforeAnyCheck) {
  const fs::path registry = base_ / "profiles" / "registry.json";
  // The registry exists in every case, so this healthy fallback must never be used.
  healthy_db(base_ / "Lirk.sqlite");  // never used as a fallback for a registry that exists
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: the registry is a directory
    std::string error_regex;
  };
  const Case cases[] = {
      {"unreadable", std::nullopt, "reading " + registry.string() + ": Is a directory"},
      {"not JSON", "{", "decoding " + registry.string() + ": .*"},
      {"schema 2", R"({"schemaVersion":2,"activeProfileId":"x","profiles":[]})",
       "unsupported profile registry schema 2"},
      {"active profile missing",
       R"({"schemaVersion":1,"activeProfileId":")" + test_uuid(1) + R"(","profiles":[{"id":")" +
           test_uuid(2) + R"("}]})",
       "profile registry active profile is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(registry);
    if (c.content) {
      write_file(registry, *c.content);
    } else {
      fs::create_directories(registry);
    }
    // Both modes fail the same way before any database is opened: status 1, nothing on stdout, one
    // ERROR line.
    for (const bool health_check : {true, false}) {
      SCOPED_TRACE(health_check ? "health check" : "serving");
      const RunResult result =
          health_check ? run({"--health-check"}) : run({"--db-path", "${LIRK_DB}"});
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_THAT(lines_of(result.err),
                  ::testing::ElementsAre(
                      error_line("could not resolve the active Lirk profile: " + c.error_regex)));
    }
  }
}

TEST_F(MainTest, ServingRefusesADatabaseThatCannotBeOpened) {
  const fs::path path = dir_ / "missing.sqlite";
  const RunResult result = run({"--db-path", path.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(lines_of(result.err),
              ::testing::ElementsAre(error_line("could not open the Lirk database read-only at " +
                                                path.string() + ": .*")));
  // A serving start that fails must not leave a new file behind either.
  EXPECT_FALSE(fs::exists(path));
}

// Lists conversations through one MCP session and returns the titles seen by each call, one
// call before and one after `between` runs; then ends the session by closing its input.
struct Session {
  std::vector<std::string> titles;
  std::optional<int> status;
  std::string err;
};

// Performs the MCP handshake (initialize, then the initialized notification) before the two tool
// calls; `between` runs only before the second call.
template <typename Between>
Session list_twice(const std::vector<std::string>& args, const fs::path& home, Between between) {
  std::vector<std::string> argv{testing::binary_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::Subprocess process(argv, {{"HOME", home.string()}, {"SPDLOG_LEVEL", "info"}});
  process.write_line(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"main-test","version":"1"}}})");
  // The initialize reply is read and dropped, so the next read_line returns the first tool reply.
  process.read_line();
  process.write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  Session session;
  for (int call = 1; call <= 2; ++call) {
    if (call == 2) between();
    process.write_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(call) +
                       R"(,"method":"tools/call","params":{"name":"list_conversations"}})");
    // A missing reply becomes "{}", and the conversation list falls back to "[]" when the result
    // has no text item, so such a reply contributes no titles.
    const std::string reply = process.read_line().value_or("{}");
    const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
    const nlohmann::json conversations = nlohmann::json::parse(
        parsed.value("/result/content/0/text"_json_pointer, std::string("[]")), nullptr, false);
    for (const nlohmann::json& conversation : conversations) {
      session.titles.push_back(conversation.value("title", ""));
    }
  }
  // Closing stdin is how the client ends the session; a clean end should exit with status 0.
  process.close_stdin();
  session.status = process.wait();
  session.err = process.stderr_text();
  return session;
}

TEST_F(MainTest, ServesFixedOnDbPathAndFollowsTheProfileOtherwise) {
  const std::string a = test_uuid(0xA), b = test_uuid(0xB);
  const auto registry_with_active = [&](const std::string& active) {
    write_file(base_ / "profiles" / "registry.json", R"({"schemaVersion":1,"activeProfileId":")" +
                                                         active + R"(","profiles":[{"id":")" + a +
                                                         R"("},{"id":")" + b + R"("}]})");
  };
  // Each profile's database holds one conversation titled after its profile, so the titles show
  // which database answered each call.
  for (const auto& [id, title] : {std::pair{a, "Profile A"}, std::pair{b, "Profile B"}}) {
    const fs::path path = base_ / "profiles" / id / "Lirk.sqlite";
    fs::create_directories(path.parent_path());
    FixtureDb(path).add_conversation(test_uuid(1), title);
  }
  const fs::path a_path = base_ / "profiles" / a / "Lirk.sqlite";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> want;
  };
  // With --db-path, both calls see A even after the registry switches to B; without a usable one,
  // the second call follows the switch.
  const Case cases[] = {
      {"--db-path serves one database", {"--db-path", a_path.string()}, {"Profile A", "Profile A"}},
      {"no --db-path follows the profile", {}, {"Profile A", "Profile B"}},
      {"a discarded --db-path follows the profile",
       {"--db-path=${LIRK_DB}"},
       {"Profile A", "Profile B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry_with_active(a);
    // `between` rewrites the registry to make B active between the two calls.
    const Session session = list_twice(c.args, dir_, [&] { registry_with_active(b); });
    EXPECT_EQ(session.titles, c.want) << session.err;
    EXPECT_EQ(session.status, 0);
    // The start-up line names A's database in every case, because A is active, or named, when the
    // session starts.
    EXPECT_THAT(session.err, HasSubstr(" INFO lirk_mcp: Lirk MCP server starting (read-only): " +
                                       a_path.string() + "\n"));
  }
}

// Runs the binary with standard output on a pipe nobody reads any more, and the broken-pipe
// signal at its default action, as a shell pipeline would leave it.
int status_with_closed_stdout(const std::vector<std::string>& args) {
  int pipe_fds[2];
  // -1 marks a setup failure; the test expects 1, so a setup failure also fails it.
  if (::pipe(pipe_fds) != 0) return -1;
  ::close(pipe_fds[0]);
  std::vector<std::string> argv_text{testing::binary_path()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  // Stderr goes to /dev/null so that writing the error log succeeds and only the stdout write
  // fails.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // SIGPIPE is reset to its default in the child, as a shell would leave it, whatever the test
  // runner set; only the binary's own SIG_IGN can keep it alive.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_fds[1]);
  if (rc != 0) return -1;
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  // Death by a signal is mapped as a shell does, 128 plus the signal number, so SIGPIPE (13) gives
  // 141.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The broken-pipe signal does not end the process; the failed write makes the run a failure
// (141 would be death by SIGPIPE).
TEST_F(MainTest, AReaderThatWentAwayFailsTheRunWithoutKillingIt) {
  const fs::path healthy = dir_ / "x.sqlite";
  healthy_db(healthy);
  // Usage, a passing check and a failing check all end with status 1 once their stdout write
  // fails.
  EXPECT_EQ(status_with_closed_stdout({"--help"}), 1);
  EXPECT_EQ(status_with_closed_stdout({"--health-check", "--db-path", healthy.string()}), 1);
  EXPECT_EQ(status_with_closed_stdout({"--health-check", "--db-path", (dir_ / "no").string()}), 1);
}

}  // namespace
}  // namespace lirk_mcp
