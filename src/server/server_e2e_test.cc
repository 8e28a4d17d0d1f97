// Runs the built lirk-mcp binary as an MCP client would: the handshake, the tool list, one
// call of each tool, following the active profile through the registry, and the end of the
// session when the client closes standard input.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/version.h"
#include "fixture/fixture_db.h"
#include "server/catalogue.h"
#include "support/golden.h"
#include "support/server_test_support.h"
#include "support/subprocess.h"

namespace lirk_mcp::server {
namespace {

namespace fs = std::filesystem;
using lirk_mcp::testing::FixtureDb;
using lirk_mcp::testing::SegmentRow;
using lirk_mcp::testing::Subprocess;
using lirk_mcp::testing::test_uuid;
using testing::TempDir;

// The handshake uses id 0, and Client::call pre-increments its counter, so tool calls get ids 1,
// 2, … and never reuse it. Tests compare the protocol version echoed in the reply against this
// one.
constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"e2e","version":"1.0"}}})";

// A client session with the binary: one request at a time, each answered before the next.
class Client {
 public:
  // The binary's path is put in front of `args`, so `{}` starts the server with no options at all.
  Client(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
      : process_(with_binary(args), env) {}

  // Sends a request and returns the reply line.
  std::string request(const std::string& line) {
    // A request must get exactly one reply line: the next read takes whatever the server writes
    // next.
    EXPECT_TRUE(process_.write_line(line));
    std::optional<std::string> reply = process_.read_line();
    EXPECT_TRUE(reply.has_value()) << "no reply to " << line << "\nstderr:\n"
                                   << process_.stderr_text();
    // An empty string on a missing reply lets the test go on and report the failure rather than
    // crash on the optional.
    return reply.value_or("");
  }

  void initialize() {
    const nlohmann::json reply = nlohmann::json::parse(request(kInitialize));
    EXPECT_EQ(reply["result"]["serverInfo"]["name"], "Lirk");
    // A notification has no id and gets no reply, so it is written without reading; reading here
    // would block.
    process_.write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  // Calls a tool and returns its result object.
  nlohmann::json call(const std::string& tool, const nlohmann::json& arguments) {
    // `++next_id_` makes each call's id one more than the last; the check below compares the reply
    // against that same value.
    const nlohmann::json line = {{"jsonrpc", "2.0"},
                                 {"id", ++next_id_},
                                 {"method", "tools/call"},
                                 {"params", {{"name", tool}, {"arguments", arguments}}}};
    const std::string reply = request(line.dump());
    // Parsing without exceptions turns a garbled reply into a failed expectation instead of an
    // aborted test.
    const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
    EXPECT_EQ(parsed.value("id", -1), next_id_) << reply;
    EXPECT_TRUE(parsed.contains("result")) << reply;
    return parsed.contains("result") ? parsed["result"] : nlohmann::json();
  }

  // A tool result's only text; fails the test when the result is an error.
  std::string text_of(const std::string& tool, const nlohmann::json& arguments) {
    const nlohmann::json result = call(tool, arguments);
    // The default of true makes a result that lacks `isError` fail, so successful results must
    // carry `"isError":false` explicitly.
    EXPECT_EQ(result.value("isError", true), false) << tool << ": " << result.dump();
    // Tool results are text only; any structured content fails the test.
    EXPECT_FALSE(result.contains("structuredContent"));
    EXPECT_EQ(result["content"].size(), 1u) << result.dump();
    return result["content"][0].value("text", "");
  }

  Subprocess& process() { return process_; }

 private:
  // Takes `args` by value so the binary's path can be inserted at its front.
  static std::vector<std::string> with_binary(std::vector<std::string> args) {
    args.insert(args.begin(), lirk_mcp::testing::binary_path());
    return args;
  }

  Subprocess process_;
  int next_id_ = 0;
};

class ServerE2eTest : public ::testing::Test {
 protected:
  // The per-user application-support directory under the temporary HOME that env() passes, where
  // the server looks for the profile registry.
  fs::path base() const { return dir_ / "Library" / "Application Support" / "app.lirk.Lirk"; }

  fs::path profile_db(const std::string& profile) const {
    return base() / "profiles" / profile / "Lirk.sqlite";
  }

  // Builds the registry JSON by concatenation, with ids inserted unescaped. For active "a" and
  // profiles {"a","b"} it writes
  // {"schemaVersion":1,"activeProfileId":"a","profiles":[{"id":"a"},{"id":"b"}]}.
  void write_registry(const std::string& active, const std::vector<std::string>& profiles) {
    fs::create_directories(base() / "profiles");
    std::string list;
    for (const std::string& id : profiles) {
      if (!list.empty()) list += ',';
      list += R"({"id":")" + id + "\"}";
    }
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next request reaches the server.
    std::ofstream(base() / "profiles" / "registry.json")
        << R"({"schemaVersion":1,"activeProfileId":")" << active << R"(","profiles":[)" << list
        << "]}";
  }

  // A database with one conversation called `title`.
  void database(const fs::path& path, const std::string& title) {
    fs::create_directories(path.parent_path());
    // The fixture lives only until the function returns, so the database is closed before the
    // server opens it.
    FixtureDb db(path);
    db.add_conversation(test_uuid(1), title);
  }

  // Only HOME is set, pointing at the temporary directory, so no real registry can be read.
  std::map<std::string, std::string> env() const { return {{"HOME", dir_.path().string()}}; }

  TempDir dir_;
};

TEST_F(ServerE2eTest, ServesEveryToolOverStdio) {
  const fs::path path = dir_ / "lirk.sqlite";
  {
    // Scoped in braces so the fixture closes the file before the binary opens it.
    FixtureDb db(path);
    db.add_conversation(test_uuid(1), "Product sync");
    db.add_person(test_uuid(40), "Dana Levi");
    db.add_email(test_uuid(40), "dana@example.com");
    // The speaker links person 40 to conversation 1, which is what gives the person a
    // conversationCount of 1 below.
    db.add_speaker(test_uuid(30), test_uuid(1), "Dana", test_uuid(40));
    db.add_transcript(test_uuid(1), {{test_uuid(30), 0, 3, "The roadmap is approved."}});
    db.add_summary(test_uuid(1), "Roadmap approved.");
  }
  // A registry naming another profile must not matter when --db-path is given.
  write_registry(test_uuid(9), {test_uuid(9)});
  // A real database behind the registry, so serving it by mistake would show "Other profile".
  database(profile_db(test_uuid(9)), "Other profile");

  Client client({"--db-path", path.string()}, env());
  const nlohmann::json init = nlohmann::json::parse(client.request(kInitialize));
  const nlohmann::json want_init = {{"protocolVersion", "2025-11-25"},
                                    {"capabilities", {{"tools", nlohmann::json::object()}}},
                                    {"serverInfo", {{"name", "Lirk"}, {"version", kVersion}}},
                                    {"instructions", std::string(kInstructions)}};
  // The whole result is compared, so an extra or missing field fails, not just a wrong one.
  EXPECT_EQ(init["result"], want_init);
  client.process().write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  const nlohmann::json tools =
      nlohmann::json::parse(client.request(R"({"jsonrpc":"2.0","id":"t","method":"tools/list"})"));
  std::vector<std::string> names;
  for (const nlohmann::json& tool : tools["result"]["tools"]) names.push_back(tool["name"]);
  // Every tool of the catalogue, sorted by name.
  std::vector<std::string> want_names;
  for (const std::string& line : lirk_mcp::testing::golden_lines("tools.jsonl")) {
    want_names.push_back(nlohmann::json::parse(line).at("name"));
  }
  std::sort(want_names.begin(), want_names.end());
  // Compared in order against a sorted list, so the server must list its tools sorted by name.
  EXPECT_EQ(names, want_names);

  const std::string id = test_uuid(1);
  // Substring checks here keep these lines independent of the exact JSON layout; get_summary and
  // list_people below are compared whole.
  EXPECT_NE(client.text_of("list_conversations", {}).find("Product sync"), std::string::npos);
  EXPECT_NE(client.text_of("search_transcripts", {{"query", "roadmap"}}).find(id),
            std::string::npos);
  EXPECT_NE(client.text_of("get_conversation", {{"id", id}}).find("The roadmap is approved."),
            std::string::npos);
  // Compared as text, so key order and compact spacing are part of the expectation.
  EXPECT_EQ(client.text_of("get_summary", {{"id", id}}),
            R"({"text":"Roadmap approved.","language":"en","isStale":false,"partial":false,)"
            R"("createdAt":"2025-03-14T10:00:00Z"})");
  EXPECT_EQ(client.text_of("list_people", {{"search", "dana"}}),
            R"([{"id":"00000000-0000-4000-8000-000000000028","name":"Dana Levi",)"
            R"("emails":["dana@example.com"],"conversationCount":1}])");
  // Only the brief's closing instruction is checked, which shows the brief was composed to its
  // end.
  EXPECT_TRUE(client.text_of("summarize_conversation", {{"id", id}})
                  .ends_with("Now write the summary as Markdown, following the rules above. "
                             "Output only the summary."));

  // Failures reach the client as tool results marked as errors.
  const nlohmann::json bad_id = client.call("get_summary", {{"id", 5}});
  // A wrongly typed argument fails decoding, and its message reaches the client as an error result
  // rather than a protocol error.
  EXPECT_EQ(bad_id,
            nlohmann::json::parse(R"({"content":[{"type":"text","text":"failed to deserialize )"
                                  R"(parameters: invalid type: integer `5`, expected a string"}],)"
                                  R"("isError":true})"));
  // With no id, decoding succeeds and the id rule fails instead, giving the rule's own sentence.
  const nlohmann::json no_id = client.call("get_summary", nlohmann::json::object());
  EXPECT_EQ(no_id["content"][0]["text"], "Argument 'id' must be a valid conversation id (UUID).");
  EXPECT_EQ(no_id["isError"], true);

  client.process().close_stdin();
  // Closing standard input ends the session normally, so the exit status is 0.
  EXPECT_EQ(client.process().wait(), 0);
  // With --db-path the server never switches profiles, so the change message must not appear.
  EXPECT_EQ(client.process().stderr_text().find("active profile changed"), std::string::npos);
}

TEST_F(ServerE2eTest, FollowsTheActiveProfile) {
  const std::string a = test_uuid(0xA);
  const std::string b = test_uuid(0xB);
  database(profile_db(a), "Profile A");
  database(profile_db(b), "Profile B");
  write_registry(a, {a, b});

  // No --db-path, so the server serves the registry's active profile.
  Client client({}, env());
  client.initialize();
  EXPECT_NE(client.text_of("list_conversations", {}).find("Profile A"), std::string::npos);

  // Rewriting the registry between calls shows that each call resolves the active profile again
  // rather than once at start-up.
  write_registry(b, {a, b});
  EXPECT_NE(client.text_of("list_conversations", {}).find("Profile B"), std::string::npos);

  // A registry that cannot be decoded fails the call with the generic sentence.
  std::ofstream(base() / "profiles" / "registry.json") << "{";
  const nlohmann::json broken = client.call("list_conversations", {});
  // The client sees only the generic sentence; the decoding detail goes to the log checked below.
  EXPECT_EQ(broken["content"][0]["text"], "The request could not be completed.");
  EXPECT_EQ(broken["isError"], true);

  client.process().close_stdin();
  EXPECT_EQ(client.process().wait(), 0);
  const std::string log = client.process().stderr_text();
  // The switch is logged at INFO with the database path of the new profile.
  EXPECT_NE(
      log.find("INFO lirk_mcp::server: Lirk MCP active profile changed: " + profile_db(b).string()),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("ERROR lirk_mcp::server: list_conversations could not resolve the active "
                     "profile: decoding "),
            std::string::npos)
      << log;
}

TEST_F(ServerE2eTest, AnswersACallWhoseInputClosedRightAfterIt) {
  const fs::path path = dir_ / "lirk.sqlite";
  database(path, "Last call");
  Client client({"--db-path", path.string()}, env());
  client.initialize();
  // The call is written and input closed at once, before any read, so the server must answer the
  // call it already has before it ends the session.
  client.process().write_line(
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_conversations"}})");
  client.process().close_stdin();
  const std::optional<std::string> reply = client.process().read_line();
  ASSERT_TRUE(reply.has_value()) << client.process().stderr_text();
  const nlohmann::json parsed = nlohmann::json::parse(*reply);
  EXPECT_EQ(parsed["id"], 7);
  EXPECT_NE(parsed["result"]["content"][0]["text"].get<std::string>().find("Last call"),
            std::string::npos);
  EXPECT_EQ(client.process().wait(), 0);
}

TEST_F(ServerE2eTest, InputClosedBeforeInitializeIsAServerError) {
  const fs::path path = dir_ / "lirk.sqlite";
  database(path, "Unused");
  // Empty input: the client closes the stream before any handshake.
  const lirk_mcp::testing::RunResult run =
      lirk_mcp::testing::run_binary({"--db-path", path.string()}, env(), "");
  // Exit status 1 and nothing on stdout: a handshake that never happens is a server error, not a
  // normal end.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("ERROR lirk_mcp: server error: connection closed: initialize request"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace lirk_mcp::server
