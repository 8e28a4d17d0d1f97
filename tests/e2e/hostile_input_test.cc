// Hostile and broken input against the real binary: random and mutated lines between pings,
// a 50 MB line, 100,000-deep nesting, invalid UTF-8 in lines, in HOME and in the profile
// registry. The server must answer what it can, refuse the rest with the parse error or a
// fixed sentence, and never crash, hang or stop reading.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/version.h"
#include "e2e/e2e_client.h"
#include "e2e/library.h"
#include "fixture/temp_dir.h"
#include "support/golden.h"

namespace lirk_mcp::e2e {
namespace {

using testing::TempDir;
using testing::test_uuid;

// Valid lines of every kind the server knows; mutated, they reach deep into decoding.
std::vector<std::string> template_lines() {
  const std::string id = test_uuid(1);
  // Besides plain requests, the list holds arguments of doubtful type (a string limit, a fraction,
  // a negative number), a notification, a response, an error with no id and a line with no jsonrpc
  // member, so mutations start from every shape of message.
  return {
      initialize_line(),
      ping_line("1"),
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})",
      call_line(3, "list_conversations", {{"limit", "7"}, {"status", "complete"}}),
      call_line(4, "search_transcripts", {{"query", "budget line"}, {"limit", 2.5}}),
      call_line(5, "get_conversation", {{"id", id}}),
      call_line(6, "get_summary", {{"id", id}}),
      call_line(7, "list_people", {{"search", "person"}, {"limit", -3}}),
      call_line(8, "summarize_conversation", {{"id", id}}),
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})",
      R"({"jsonrpc":"2.0","id":9,"method":"completion/complete","params":{"ref":{"type":"ref/prompt","name":"x"},"argument":{"name":"a","value":"b"}}})",
      R"({"jsonrpc":"2.0","id":10,"result":{}})",
      R"({"jsonrpc":"2.0","error":{"code":-1,"message":"m"}})",
      R"({"method":"foo/bar"})",
  };
}

// One line of garbage: random bytes, or a valid line with random damage. Never a line feed,
// so each stays one line.
std::string garbage_line(std::mt19937& random, const std::vector<std::string>& templates) {
  // Any byte value can come out, line feed included; the loop at the end turns those into spaces.
  std::uniform_int_distribution<int> byte(0, 255);
  std::string line;
  // About one line in three is pure random bytes; the others are a template with damage.
  if (random() % 3 == 0) {
    // From 0 to 299 bytes, so an empty line is one of the cases.
    const std::size_t length = random() % 300;
    for (std::size_t i = 0; i < length; ++i) line.push_back(static_cast<char>(byte(random)));
  } else {
    line = templates[random() % templates.size()];
    // Between one and six edits per line.
    const int edits = 1 + static_cast<int>(random() % 6);
    // The emptiness check matters because erasing or truncating can empty the line, and the next
    // `random() % line.size()` would then divide by zero.
    for (int e = 0; e < edits && !line.empty(); ++e) {
      const std::size_t at = random() % line.size();
      switch (random() % 5) {
        case 0:
          line[at] = static_cast<char>(byte(random));
          break;
        case 1:
          line.insert(at, 1, static_cast<char>(byte(random)));
          break;
        case 2:
          // Erases up to 8 bytes; std::string::erase stops at the end, so with size 10 and at 8
          // only 2 bytes go.
          line.erase(at, 1 + random() % 8);
          break;
        case 3:
          // Duplicates a slice of up to 15 bytes in place; substr also stops at the end, and a
          // length of 0 inserts nothing.
          line.insert(at, line.substr(at, random() % 16));
          break;
        case 4:
          // Truncates at the chosen position; at 0 this empties the line and ends the edits.
          line.resize(at);
          break;
      }
    }
  }
  // The client frames messages by line feed, so one stray line feed would turn one garbage line
  // into two messages and skew the reply counts.
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  return line;
}

// Every test gets a fresh temporary directory holding a library tagged "alpha".
class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override { make_library(db_, "alpha"); }

  TempDir dir_;
  // Declared after dir_, so dir_ already exists when this path is built from it.
  fs::path db_ = dir_ / "lirk.sqlite";
};

TEST_F(HostileInputTest, GarbageLinesBetweenPingsNeverStopTheServer) {
  Client client({"--db-path", db_.string()});
  ASSERT_TRUE(client.initialize());
  std::mt19937 random(20260612);  // fixed seed: a failure can be replayed
  const std::vector<std::string> templates = template_lines();
  int parse_errors = 0;
  int other_replies = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string garbage = garbage_line(random, templates);
    // Each round's ping has its own string id, so a pong from an earlier round, or the ping
    // template's reply, cannot be taken for this round's.
    const std::string id = "\"g" + std::to_string(i) + "\"";
    // A failed send means the server has stopped reading its input.
    ASSERT_TRUE(client.send(garbage)) << "the server stopped reading at line " << i;
    ASSERT_TRUE(client.send(ping_line(id)));
    // Every line before the pong answers the garbage (or a request it turned into).
    for (;;) {
      const std::optional<nlohmann::json> reply = client.read_json(20s);
      // A missing reply within 20 s fails the test, printing the garbage and stderr so the case
      // can be reproduced.
      ASSERT_TRUE(reply) << "line " << i << " got '" << client.last_line().substr(0, 200)
                         << "' after\n"
                         << garbage << "\nstderr:\n"
                         << client.stderr_text();
      // Garbage that parses as a notification gets no answer at all, so the pong may be the first
      // line read.
      if (client.last_line() == pong_line(id)) break;
      if (client.last_line() == kParseErrorLine) {
        ++parse_errors;
      } else {
        // A mutated template that still parses may be answered with a result or an error, but it
        // must still be a JSON-RPC 2.0 reply.
        ++other_replies;
        EXPECT_EQ(reply->value("jsonrpc", ""), "2.0") << client.last_line().substr(0, 200);
      }
    }
  }
  std::printf("1000 garbage lines: %d parse errors, %d other replies\n", parse_errors,
              other_replies);
  // Most damage breaks the JSON, so most lines must be refused with the parse error; the fixed
  // seed makes this count the same on every run.
  EXPECT_GT(parse_errors, 500);
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();
}

TEST_F(HostileInputTest, HugeLinesAndDeepNestingAreAnsweredAndReadingGoesOn) {
  Client client({"--db-path", db_.string()});
  ASSERT_TRUE(client.initialize());
  // 100,000 levels of nesting and 50 MiB, 52,428,800 bytes.
  const std::size_t depth = 100000;
  const std::size_t huge = 50u * 1024 * 1024;
  struct Case {
    const char* name;
    std::string line;
  };
  // "deep arguments" is a well-formed tools/call apart from its depth, and "deep and unterminated"
  // never closes; each must be refused with the parse error line, not a crash.
  const Case refused[] = {
      {"deep array", std::string(depth, '[') + std::string(depth, ']')},
      {"deep arguments", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                         R"("list_people","arguments":{"search":)" +
                             std::string(depth, '[') + std::string(depth, ']') + "}}}"},
      {"deep and unterminated",
       R"({"jsonrpc":"2.0","id":2,"method":"ping","params":)" + std::string(depth, '{')},
      {"50 MB of non-JSON", std::string(huge, 'x')},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(client.send(c.line));
    // The generous timeout covers reading 50 MB in one line.
    ASSERT_TRUE(client.read_json(60s));
    EXPECT_EQ(client.last_line(), kParseErrorLine);
  }
  // A 50 MB query is a valid call: it is cut to its first 200 characters and searched.
  const auto start = std::chrono::steady_clock::now();
  // No transcript text holds a run of 'b's, so a query of 200 of them finds nothing and the answer
  // is the empty list "[]".
  const ToolOutcome search =
      client.call("search_transcripts", {{"query", std::string(huge, 'b')}}, 60s);
  std::printf("50 MB search query answered in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
  EXPECT_FALSE(search.is_error) << search.text;
  EXPECT_EQ(search.text, "[]");
  // A pong after all this shows that reading still goes on.
  ASSERT_TRUE(client.send(ping_line("3")));
  ASSERT_TRUE(client.read_json());
  EXPECT_EQ(client.last_line(), pong_line("3"));
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();
}

TEST_F(HostileInputTest, InvalidUtf8InALineIsAParseError) {
  Client client({"--db-path", db_.string()});
  ASSERT_TRUE(client.initialize());
  const std::string id = test_uuid(1);
  // Among these are a byte that never occurs in UTF-8, a lead byte followed by a non-continuation
  // byte and a truncated three-byte sequence; the notification and the line with no jsonrpc member
  // must still be answered with the parse error.
  const std::string lines[] = {
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"pi\xFFng\"}",
      "{\"jsonrpc\":\"2.0\",\"id\":\"\xC3\x28\",\"method\":\"ping\"}",
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":"
      "\"search_transcripts\",\"arguments\":{\"query\":\"bud\xE2\x82get\"}}}",
      // an overlong slash, an encoded surrogate and a lone continuation byte
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\",\"params\":{\"a\":\"\xC0\xAF\"}}",
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\",\"params\":{\"a\":\"\xED\xA0\x80\"}}",
      "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"ping\",\"params\":{\"\x80\":1}}",
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\",\"params\":{\"a\":\"\xFE\"}}",
      "{\"method\":\"foo/\xFF\"}",
      "\xEF\xBB\xBF\xFF",
      "{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"ping\"}\xF0\x9F",
  };
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(client.send(lines[i]));
    ASSERT_TRUE(client.read_json());
    EXPECT_EQ(client.last_line(), kParseErrorLine);
  }
  ASSERT_TRUE(client.send(ping_line("7")));
  ASSERT_TRUE(client.read_json());
  EXPECT_EQ(client.last_line(), pong_line("7"));
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();
}

// HOME is bytes: a directory name that is not UTF-8 still leads to the registry below it, and
// log lines stay valid text.
TEST_F(HostileInputTest, InvalidUtf8InHomeStillFindsTheActiveProfile) {
  // The name holds bytes that are not valid UTF-8 on their own.
  const fs::path home = dir_ / "caf\xE9-\xFF";
  const std::string profile = test_uuid(77);
  make_library(profile_db_path(home, profile), "home");
  write_registry(home, profile, {profile});
  // No --db-path is given, so the database can only be reached through HOME and the registry below
  // it.
  const std::map<std::string, std::string> env = {{"HOME", home.string()}};

  const testing::RunResult health = testing::run_binary({"--health-check"}, env);
  EXPECT_EQ(health.status, 0) << health.err;
  // The health line is compared whole, members in this order, with the schema, the golden tool
  // count and the build's version.
  EXPECT_EQ(health.out, R"({"ok":true,"schema":"13","tools":)" + testing::golden_tool_count() +
                            R"(,"version":")" + std::string(kVersion) + "\"}\n");

  Client client({}, env);
  ASSERT_TRUE(client.initialize());
  const ToolOutcome listed = client.call("list_conversations");
  EXPECT_FALSE(listed.is_error) << listed.text;
  // The "home" tag shows the reply came from the profile's database.
  EXPECT_NE(listed.text.find("home conversation 1"), std::string::npos) << listed.text;
  EXPECT_EQ(client.finish(), 0);
  const std::string log = client.stderr_text();
  // The log names the start of the session; however HOME's bytes appear in it, every line must be
  // valid UTF-8.
  EXPECT_TRUE(is_valid_utf8(log)) << log;
  EXPECT_NE(log.find("Lirk MCP server starting (read-only): "), std::string::npos) << log;
}

TEST_F(HostileInputTest, InvalidUtf8InTheRegistryIsRefusedAndNothingElseIsTried) {
  const fs::path home = dir_ / "home";
  const std::string good = test_uuid(1);
  make_library(profile_db_path(home, good), "good");
  const fs::path registry = app_base(home) / "profiles" / "registry.json";
  const std::string sound = R"({"schemaVersion":1,"activeProfileId":")" + good +
                            R"(","profiles":[{"id":")" + good + R"("}]})";
  const std::string broken[] = {
      // in the active id, and in a member the decoder would otherwise ignore
      "{\"schemaVersion\":1,\"activeProfileId\":\"" + good + "\xFF\",\"profiles\":[{\"id\":\"" +
          good + "\"}]}",
      "{\"schemaVersion\":1,\"activeProfileId\":\"" + good +
          "\",\"name\":\"\xC3\",\"profiles\""
          ":[{\"id\":\"" +
          good + "\"}]}",
      "\xFF\xFE{}",
  };
  const std::map<std::string, std::string> env = {{"HOME", home.string()}};
  for (const std::string& bytes : broken) {
    // The broken bytes are made valid UTF-8 first so that the trace itself stays readable.
    SCOPED_TRACE(to_valid_utf8(bytes));
    write_file_atomically(registry, bytes);
    const testing::RunResult run = testing::run_binary({"--health-check"}, env);
    // Refusal is status 1 with nothing on stdout, so no health line comes from any other database.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("could not resolve the active Lirk profile: decoding "),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(is_valid_utf8(run.err));
  }

  // While serving, a registry that turns bad fails calls with the generic sentence, and the
  // next call after it is repaired succeeds again.
  write_file_atomically(registry, sound);
  Client client({}, env);
  ASSERT_TRUE(client.initialize());
  EXPECT_FALSE(client.call("list_conversations").is_error);
  // This test expects the registry to be read again for each call; the atomic write means a call
  // never sees a half-written file.
  write_file_atomically(registry, broken[0]);
  const ToolOutcome refused = client.call("list_conversations");
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, kGenericFailure);
  write_file_atomically(registry, sound);
  const ToolOutcome again = client.call("list_conversations");
  EXPECT_FALSE(again.is_error) << again.text;
  EXPECT_NE(again.text.find("good conversation 1"), std::string::npos);
  EXPECT_EQ(client.finish(), 0);
  EXPECT_TRUE(is_valid_utf8(client.stderr_text()));
}

}  // namespace
}  // namespace lirk_mcp::e2e
