// The stateless protocol era on the wire, beside the handshake era: raw lines in, exact
// lines out, over a real session.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"
#include "mcp/session.h"
#include "mcp/wire_message.h"
#include "support/pipe_session.h"

namespace lirk_mcp::mcp {
namespace {

using namespace std::chrono_literals;
using testing::call_line;
using testing::CapturedLog;
using testing::FakeServer;
using testing::initialize_line;
using testing::ping_line;
using testing::PipeSession;

// The smallest sound envelope: the one supported version and an empty capabilities object.
constexpr std::string_view kEnvelope =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// A stateless request: `params` holds the members besides `_meta` (with a trailing comma).
std::string modern_line(int id, std::string_view method, std::string_view params = "",
                        std::string_view envelope = kEnvelope) {
  // `params` is spliced in as is, right before the envelope, which is why it must end with a
  // comma.
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) +
         R"(","params":{)" + std::string(params) + std::string(envelope) + "}}";
}

std::string modern_call(int id, std::string_view tool, std::string_view arguments = "{}") {
  return modern_line(
      id, "tools/call",
      R"("name":")" + std::string(tool) + R"(","arguments":)" + std::string(arguments) + ",");
}

// A handshake-era "tools/list": no params, so no envelope.
std::string legacy_list(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})";
}

std::string error_line(int id, int code, std::string_view message, std::string_view data = "") {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":)" +
                     std::to_string(code) + R"(,"message":)" + nlohmann::json(message).dump();
  if (!data.empty()) line += R"(,"data":)" + std::string(data);
  return line + "}}";
}

const std::string kIdentity = R"({"name":"Lirk","version":")" + std::string(kVersion) + R"("})";
const std::string kServerMeta =
    R"("_meta":{"io.modelcontextprotocol/serverInfo":)" + kIdentity + "}";
// 86400000 is kCacheTtlMs, 24 * 60 * 60 * 1000 ms; these hints go only on the stateless
// "server/discover" and "tools/list" answers.
const std::string kCacheHints = R"("ttlMs":86400000,"cacheScope":"public")";
constexpr std::string_view kVersions = R"(["2026-07-28"])";

std::string result_line(int id, std::string_view members) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{)" +
         std::string(members) + "}}";
}

std::string discover_reply(int id) {
  // Members are listed in the order the session writes them, because replies are compared byte for
  // byte.
  return result_line(
      id, R"("resultType":"complete","supportedVersions":)" + std::string(kVersions) +
              R"(,"capabilities":{"tools":{}},"instructions":"Read-only access for tests.",)" +
              kCacheHints + "," + kServerMeta);
}

std::string echo_reply(int id, bool modern) {
  const std::string content = R"("content":[{"type":"text","text":"echo {}"}],"isError":false)";
  // A stateless answer wraps the same content with resultType and the server's identity under
  // `_meta`; a handshake-era answer is the bare content.
  return result_line(
      id, modern ? R"("resultType":"complete",)" + content + "," + kServerMeta : content);
}

// Reads the session's next line. When LIRK_WIRE_RECORD names a file, the line sent and the
// line read for it are appended there as one JSON object per line, so that the conformance
// step can check each stateless reply against the protocol's published JSON schema as well
// as byte for byte here.
std::optional<std::string> read_reply(PipeSession& session, const std::string& sent) {
  std::optional<std::string> reply = session.read_line();
  // The variable is read once, by the first call, and kept for the whole process.
  static const char* const record = std::getenv("LIRK_WIRE_RECORD");
  if (reply && record != nullptr && *record != '\0') {
    // Opened in append mode, so the records of every case and test pile up in the one file.
    std::ofstream out(record, std::ios::app);
    out << nlohmann::json{{"sent", sent}, {"reply", *reply}}.dump() << '\n';
  }
  return reply;
}

class ModernSessionTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeServer> server_ = std::make_shared<FakeServer>();
  CapturedLog log_;

  // The `"tools":[...]` member of a handshake-era "tools/list" answer.
  std::string tools_member() {
    // The handshake-era answer supplies the expected tools member, so the stateless "tools/list"
    // answer is checked to list the same tools.
    PipeSession session(server_);
    EXPECT_TRUE(session.initialize());
    session.send_line(legacy_list(1));
    const std::optional<std::string> reply = session.read_line();
    const std::string prefix = R"({"jsonrpc":"2.0","id":1,"result":{)";
    if (!reply || !reply->starts_with(prefix)) return "";
    // Cutting the fixed prefix and the two closing braces leaves the members inside "result"; any
    // other reply gives "", which the ASSERT in the test catches.
    return reply->substr(prefix.size(), reply->size() - prefix.size() - 2);
  }
};

TEST_F(ModernSessionTest, AnswersEachRuleOnTheWire) {
  const std::string tools = tools_member();
  ASSERT_FALSE(tools.empty());
  const std::string modern_tools =
      R"("resultType":"complete",)" + tools + "," + kCacheHints + "," + kServerMeta;
  const std::string initialized =
      R"({"jsonrpc":"2.0","id":9,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":)" +
      kIdentity + R"(,"instructions":"Read-only access for tests."}})";
  // Written with id 0 and given each step's id by with_id, since this one error answers many
  // steps.
  const std::string missing_version = error_line(
      0, -32602,
      R"(Invalid params: _meta is missing the member "io.modelcontextprotocol/protocolVersion")");
  struct Step {
    std::string send;
    std::vector<std::string> want;  // the lines answered, in order
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const auto with_id = [](std::string line, int id) {
    const std::string zero = R"("id":0)";
    // Only the first "id":0 is replaced, and in an error line the id comes before the error's
    // other members.
    line.replace(line.find(zero), zero.size(), R"("id":)" + std::to_string(id));
    return line;
  };
  // Each case runs on a fresh session. Before any handshake, a stateless request, even a malformed
  // one, means that requests without the version member get -32602 until "initialize" arrives.
  // Inside a handshake session, only the version member moves a single request to the stateless
  // era, and plain requests keep handshake answers. Stateless "prompts/list" and removed methods
  // get -32601 with the method name as message, while the handshake era answers "prompts/list"
  // with an empty list.
  const std::vector<Case> cases = {
      {"discover first", {{modern_line(1, "server/discover"), {discover_reply(1)}}}},
      {"tools/list first", {{modern_line(2, "tools/list"), {result_line(2, modern_tools)}}}},
      {"tools/call first", {{modern_call(3, "echo"), {echo_reply(3, true)}}}},
      {"unknown tool", {{modern_call(3, "nope"), {error_line(3, -32602, "tool not found")}}}},
      {"methods of capabilities not declared",
       {{modern_line(4, "prompts/list"), {error_line(4, -32601, "prompts/list")}},
        {modern_line(5, "resources/list"), {error_line(5, -32601, "resources/list")}},
        {modern_line(6, "resources/templates/list"),
         {error_line(6, -32601, "resources/templates/list")}},
        {modern_line(
             7, "completion/complete",
             R"("ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":""},)"),
         {error_line(7, -32601, "completion/complete")}}}},
      {"removed and unknown methods",
       {{modern_line(5, "ping"), {error_line(5, -32601, "ping")}},
        {modern_line(6, "logging/setLevel", R"("level":"info",)"),
         {error_line(6, -32601, "logging/setLevel")}},
        {modern_line(7, "initialize"), {error_line(7, -32601, "initialize")}},
        {modern_line(8, "foo/bar"), {error_line(8, -32601, "foo/bar")}}}},
      {"missing capabilities",
       {{modern_line(1, "tools/list", "",
                     R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"})"),
         {error_line(
             1, -32602,
             R"(Invalid params: _meta is missing the member "io.modelcontextprotocol/clientCapabilities")")}}}},
      {"ill-typed members",
       {{modern_line(
             1, "tools/list", "",
             R"("_meta":{"io.modelcontextprotocol/protocolVersion":20260728,"io.modelcontextprotocol/clientCapabilities":{}})"),
         {error_line(
             1, -32602,
             R"(Invalid params: _meta member "io.modelcontextprotocol/protocolVersion" must be a string)")}},
        {modern_line(
             2, "tools/list", "",
             R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]})"),
         {error_line(
             2, -32602,
             R"(Invalid params: _meta member "io.modelcontextprotocol/clientCapabilities" must be an object)")}}}},
      {"unsupported versions, a handshake-era one included",
       {{modern_line(
             1, "server/discover", "",
             R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2027-01-01","io.modelcontextprotocol/clientCapabilities":{}})"),
         {error_line(
             1, -32022, "Unsupported protocol version: 2027-01-01",
             R"({"supported":)" + std::string(kVersions) + R"(,"requested":"2027-01-01"})")}},
        {modern_line(
             2, "tools/list", "",
             R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25","io.modelcontextprotocol/clientCapabilities":{}})"),
         {error_line(
             2, -32022, "Unsupported protocol version: 2025-11-25",
             R"({"supported":)" + std::string(kVersions) + R"(,"requested":"2025-11-25"})")}}}},
      {"malformed stateless requests first are answered, and the process goes on",
       {{R"({"jsonrpc":"2.0","id":1,"method":"server/discover"})", {with_id(missing_version, 1)}},
        {R"({"jsonrpc":"2.0","id":2,"method":"server/discover","params":{"_meta":7}})",
         {with_id(missing_version, 2)}},
        {modern_line(3, "tools/list", "",
                     R"("_meta":{"io.modelcontextprotocol/clientCapabilities":{}})"),
         {with_id(missing_version, 3)}},
        {modern_line(4, "server/discover"), {discover_reply(4)}}}},
      {"a stateless request without the version member opens the stateless era",
       {{modern_line(1, "tools/list", "",
                     R"("_meta":{"io.modelcontextprotocol/clientCapabilities":{}})"),
         {with_id(missing_version, 1)}},
        {legacy_list(2), {with_id(missing_version, 2)}}}},
      {"discover, then a request without the envelope, then the handshake",
       {{modern_line(1, "server/discover"), {discover_reply(1)}},
        {legacy_list(2), {with_id(missing_version, 2)}},
        {initialize_line("9", "2025-06-18"), {initialized}},
        {call_line(10, "echo"), {echo_reply(10, false)}}}},
      {"inside a handshake session only the version member switches eras",
       {{initialize_line("9", "2025-06-18"), {initialized}},
        {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{},"_meta":{"io.modelcontextprotocol/related-task":{"taskId":"t"}}}})",
         {echo_reply(2, false)}},
        {R"({"jsonrpc":"2.0","id":3,"method":"prompts/list"})",
         {R"({"jsonrpc":"2.0","id":3,"result":{"prompts":[]}})"}},
        {R"({"jsonrpc":"2.0","id":4,"method":"server/discover"})",
         {error_line(4, -32601, "server/discover")}}}},
      {"discover, then the handshake on the same process",
       {{modern_line(1, "server/discover"), {discover_reply(1)}},
        {initialize_line("9", "2025-06-18"), {initialized}},
        {call_line(10, "echo"), {echo_reply(10, false)}}}},
      {"handshake-era lines after a stateless request",
       {{modern_call(1, "echo"), {echo_reply(1, true)}},
        {legacy_list(2), {with_id(missing_version, 2)}},
        {ping_line("3"), {with_id(missing_version, 3)}},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}},
        {initialize_line("9", "2025-06-18"), {initialized}},
        {call_line(10, "echo"), {echo_reply(10, false)}}}},
      {"a stateless request inside a running handshake session",
       {{initialize_line("9", "2025-06-18"), {initialized}},
        {modern_call(1, "echo"), {echo_reply(1, true)}},
        {call_line(2, "echo"), {echo_reply(2, false)}},
        {ping_line("3"), {R"({"jsonrpc":"2.0","id":3,"result":{}})"}}}},
      {"a stateless client's notifications before any request",
       {{R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{)" +
             std::string(kEnvelope) + "}}",
         {}},
        {modern_call(1, "echo"), {echo_reply(1, true)}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session per case, so no era carries over from one case to the next.
    PipeSession session(server_);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.send);
      session.send_line(step.send);
      // Wanted lines are read in order; a step that wants none, such as a notification, reads
      // nothing.
      for (const std::string& want : step.want) EXPECT_EQ(read_reply(session, step.send), want);
    }
    // Nothing more arrives within 20 ms, so no step produced an extra line.
    EXPECT_TRUE(session.silent_for(20ms));
    // A process that served the stateless era ends normally when its input ends.
    session.close_input();
    // wait_end gives nothing if the session did not end; otherwise it gives its result, whose
    // value is why the session ended.
    auto ended = session.wait_end();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->ok()) << ended->error().chain();
    EXPECT_EQ(ended->value(), SessionEndReason::InputEnded);
  }
  EXPECT_FALSE(log_.contains("error", ""));
}

TEST_F(ModernSessionTest, ACancelledStatelessCallIsNeverAnsweredAndTheProcessGoesOn) {
  // The call runs until its cancellation fires, and then still returns a result.
  server_->on_call = [](const ToolCallContext& context) {
    // Only the call named "slow" blocks, until the cancellation callback opens the gate; it then
    // returns success anyway, so the test can show that the session drops that result.
    testing::Gate cancelled;
    const OnCancel open(context.cancellation, [&cancelled] { cancelled.open(); });
    if (context.name == "slow") cancelled.wait();
    return CallToolResult::success(context.name + " {}");
  };
  PipeSession session(server_);
  session.send_line(modern_call(5, "slow"));
  // Waiting for the call to start makes the cancellation name a request that is already running.
  ASSERT_TRUE(server_->started.wait_for(1));
  // The cancellation carries the stateless envelope, as a stateless client sends it.
  session.send_line(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5,"reason":"gone",)" +
      std::string(kEnvelope) + "}}");
  // The handler has now returned its success result; whatever the session did with it is already
  // settled.
  ASSERT_TRUE(server_->finished.wait_for(1));
  // The next answer is the next request's: the cancelled call's reply was dropped.
  session.send_line(modern_call(6, "echo"));
  // The first line out belongs to request 6, so nothing was written for request 5.
  EXPECT_EQ(session.read_line(), echo_reply(6, true));
  EXPECT_TRUE(session.silent_for(50ms));
  // The session logs the cancellation at info level with the request's id and the reason.
  EXPECT_TRUE(log_.contains("info", "cancelled id=5 reason=gone"));
}

}  // namespace
}  // namespace lirk_mcp::mcp
