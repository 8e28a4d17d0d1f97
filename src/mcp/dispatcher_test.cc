/*
 * Tests the dispatcher by feeding it whole request lines: each line goes through the wire decoder,
 * is dispatched in the handshake era, and the reply is reduced to a short "result …" or "error …"
 * text. The shared `answer` helper also checks that each reply frame matches, byte for byte, what
 * the wire encoder produces for the same body, so frame_reply and encode_message must stay in
 * step. Other tests cover tool descriptor and result encoding, tool calls and their context, and
 * version negotiation.
 */
#include "mcp/dispatcher.h"

#include <gtest/gtest.h>

#include <string>

#include "base/version.h"
#include "support/pipe_session.h"

namespace lirk_mcp::mcp {
namespace {

using testing::FakeServer;
using testing::tool_named;

// Decodes a request line and dispatches it: "result <json>" or "error <code> <message>".
std::string answer(ServerHandler& server, const std::string& line) {
  // Any line that is not a request (a notification, an ignored line or a parse failure) yields
  // "not a request", so a wrong case fails by comparison rather than by a bad variant access.
  LineOutcome decoded = decode_line(line);
  auto* message = std::get_if<WireMessage>(&decoded);
  if (message == nullptr || !std::holds_alternative<RequestMessage>(*message)) {
    return "not a request";
  }
  auto& request = std::get<RequestMessage>(*message);
  // The id is copied first because the request is moved into dispatch_request, and the expected
  // frame is rebuilt from this id afterwards.
  const MessageId id = request.id;
  // The handshake era does no envelope check and adds no stateless members, so a ping answers with
  // a bare "{}".
  RequestContext context = make_request_context(request, Era::Legacy, {});
  const Reply reply = dispatch_request(server, std::move(request), std::move(context));
  // body() is the slice that frame_reply recorded between the member key and the closing brace;
  // for ping it is "{}".
  const std::string body(reply.body());
  if (!reply.is_error) {
    // The expected frame is encode_message's output plus the line feed that frame_reply appends.
    EXPECT_EQ(reply.frame, encode_message(ResponseMessage{id, body}) + "\n");
    return "result " + body;
  }
  const nlohmann::json error = nlohmann::json::parse(body);
  const ErrorObject object{error.at("code").get<std::int32_t>(),
                           error.at("message").get<std::string>(), std::nullopt};
  EXPECT_EQ(reply.frame, encode_message(ErrorMessage{id, object}) + "\n");
  // error_reply is given errors without data, so no "data" member may appear.
  EXPECT_FALSE(error.contains("data"));
  return "error " + std::to_string(object.code) + " " + object.message;
}

// Gives id 1 and leaves "params" out entirely when none is passed; for example, request("ping")
// gives {"jsonrpc":"2.0","id":1,"method":"ping"}.
std::string request(const std::string& method, const std::string& params = "") {
  return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(")" +
         (params.empty() ? "" : R"(,"params":)" + params) + "}";
}

TEST(DispatcherTest, AnswersEachMethodOfTheTable) {
  FakeServer server;
  struct Case {
    const char* name;
    std::string line;
    std::string want;
  };
  // A request whose params do not fit its method's shape decodes as Generic, finds no row and is
  // answered like an unknown method, for example "completion without params" or "tools/call
  // without name" giving -32601 with the method's name. "initialize" always answers with
  // kServerProtocolVersion, even when the client asks for an older version.
  const Case cases[] = {
      {"ping", request("ping"), "result {}"},
      {"initialize outside the handshake speaks the server's version",
       request(
           "initialize",
           R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"c","version":"1"}})"),
       R"(result {"protocolVersion":"2025-11-25","capabilities":{"tools":{}},"serverInfo":{"name":"Lirk","version":")" +
           std::string(kVersion) + R"("},"instructions":"Read-only access for tests."})"},
      {"completion",
       request("completion/complete",
               R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"v"}})"),
       R"(result {"completion":{"values":[]}})"},
      {"completion without params", request("completion/complete"),
       "error -32601 completion/complete"},
      {"setLevel", request("logging/setLevel", R"({"level":"info"})"),
       "error -32601 logging/setLevel"},
      {"prompts/get", request("prompts/get", R"({"name":"p"})"), "error -32601 prompts/get"},
      {"prompts/list", request("prompts/list"), R"(result {"prompts":[]})"},
      {"resources/list with cursor", request("resources/list", R"({"cursor":"c"})"),
       R"(result {"resources":[]})"},
      {"resources/templates/list", request("resources/templates/list"),
       R"(result {"resourceTemplates":[]})"},
      {"resources/read", request("resources/read", R"({"uri":"u"})"),
       "error -32601 resources/read"},
      {"resources/subscribe", request("resources/subscribe", R"({"uri":"u"})"),
       "error -32601 resources/subscribe"},
      {"resources/unsubscribe", request("resources/unsubscribe", R"({"uri":"u"})"),
       "error -32601 resources/unsubscribe"},
      {"tasks/get", request("tasks/get", R"({"taskId":"t"})"), "error -32601 tasks/get"},
      {"tasks/list", request("tasks/list"), "error -32601 tasks/list"},
      {"tasks/result", request("tasks/result", R"({"taskId":"t"})"), "error -32601 tasks/result"},
      {"tasks/cancel", request("tasks/cancel", R"({"taskId":"t"})"), "error -32601 tasks/cancel"},
      {"unknown method", request("foo/bar"), "error -32601 foo/bar"},
      {"notification method with an id", request("notifications/custom"),
       "error -32601 notifications/custom"},
      {"tools/call without name", request("tools/call", R"({"arguments":{}})"),
       "error -32601 tools/call"},
      {"tools/call with array arguments",
       request("tools/call", R"({"name":"echo","arguments":[]})"), "error -32601 tools/call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(server, c.line), c.want);
  }
}

TEST(DispatcherTest, ListsToolsSortedByNameInByteOrder) {
  // The names test byte order: "Zeta" comes first because 'Z' (0x5A) sorts below 'g' (0x67), and
  // "get_summary" precedes "get_summary_x" as its prefix.
  FakeServer server({tool_named("list_people"), tool_named("get_summary"), tool_named("Zeta"),
                     tool_named("get_summary_x"), tool_named("get_conversation")});
  const std::string tools = answer(server, request("tools/list", R"({"cursor":"next"})"));
  std::vector<std::string> names;
  const nlohmann::json parsed = nlohmann::json::parse(tools.substr(std::string("result ").size()));
  for (const auto& tool : parsed.at("tools")) names.push_back(tool.at("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "get_conversation", "get_summary",
                                             "get_summary_x", "list_people"}));
  // The cursor is ignored: the whole catalogue comes back in one page, with no nextCursor.
  EXPECT_FALSE(parsed.contains("nextCursor"));
  EXPECT_EQ(answer(server, request("tools/list")), tools) << "every call gives the same list";
}

TEST(DispatcherTest, WritesToolDescriptorsAndResultsInTheirMemberOrder) {
  ToolDescriptor tool = tool_named("get_summary");
  // The schema is given with "$schema" last but is expected with its keys sorted, "$schema" first,
  // as nlohmann::json orders object keys.
  tool.input_schema = nlohmann::json::parse(
      R"({"type":"object","required":["id"],"properties":{"id":{"type":"string"}},"$schema":"s"})");
  // The annotations are cleared so that only the three set members appear; they come out as title,
  // destructiveHint, openWorldHint whatever order they were assigned in.
  tool.annotations = {};
  tool.annotations.open_world_hint = false;
  tool.annotations.title = "Get";
  tool.annotations.destructive_hint = false;
  std::string out;
  JsonWriter writer(out);
  write_json(writer, tool);
  EXPECT_EQ(
      out,
      R"({"name":"get_summary","description":"Does get_summary.","inputSchema":{"$schema":"s","properties":{"id":{"type":"string"}},"required":["id"],"type":"object"},"annotations":{"title":"Get","destructiveHint":false,"openWorldHint":false}})");

  struct Case {
    const char* name;
    CallToolResult result;
    std::string want;
  };
  const Case cases[] = {
      {"success", CallToolResult::success("a\"b"),
       R"({"content":[{"type":"text","text":"a\"b"}],"isError":false})"},
      {"failure", CallToolResult::failure("bad"),
       R"({"content":[{"type":"text","text":"bad"}],"isError":true})"},
      {"no isError", CallToolResult{{"t"}, std::nullopt},
       R"({"content":[{"type":"text","text":"t"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string encoded;
    JsonWriter result_writer(encoded);
    write_json(result_writer, c.result);
    EXPECT_EQ(encoded, c.want);
  }
}

TEST(DispatcherTest, CallsToolsAndShapesTheirOutcomes) {
  FakeServer server;
  // Results are chosen by tool name: "slow" fails, "big" writes its text straight into the reply,
  // so {"w":"\n"} is escaped once more and shows as \\n, and any other tool echoes its arguments,
  // or "none".
  server.on_call = [](const ToolCallContext& call) -> CallToolResult {
    if (call.name == "slow") {
      return CallToolResult::failure("failed to deserialize parameters: invalid type");
    }
    if (call.name == "big") {
      return CallToolResult::written(
          [](std::string& out) { append_json_string_content(out, R"({"w":"\n"})"); });
    }
    return CallToolResult::success(call.arguments ? call.arguments->dump() : "none");
  };
  struct Case {
    const char* name;
    std::string params;
    std::string want;
  };
  // A null "arguments" or "task" counts as absent, because call_tool takes them only when they are
  // objects. A task for a known tool gives -32602, but for an unknown tool -32603, since the
  // known-tool check comes first.
  const Case cases[] = {
      {"arguments", R"({"name":"echo","arguments":{"limit":5}})",
       R"(result {"content":[{"type":"text","text":"{\"limit\":5}"}],"isError":false})"},
      {"no arguments", R"({"name":"echo"})",
       R"(result {"content":[{"type":"text","text":"none"}],"isError":false})"},
      {"null arguments", R"({"name":"echo","arguments":null})",
       R"(result {"content":[{"type":"text","text":"none"}],"isError":false})"},
      {"a failed result", R"({"name":"slow","arguments":{"id":5}})",
       R"(result {"content":[{"type":"text","text":"failed to deserialize parameters: invalid type"}],"isError":true})"},
      {"a text written into the reply", R"({"name":"big"})",
       R"(result {"content":[{"type":"text","text":"{\"w\":\"\\n\"}"}],"isError":false})"},
      {"unknown tool", R"({"name":"no_such_tool"})", "error -32602 tool not found"},
      {"task for a known tool", R"({"name":"echo","task":{}})",
       "error -32602 Tool does not support task-based invocation"},
      {"task for an unknown tool", R"({"name":"no_such_tool","task":{"ttl":1}})",
       "error -32603 Task processing not implemented"},
      {"null task means none", R"({"name":"echo","task":null})",
       R"(result {"content":[{"type":"text","text":"none"}],"isError":false})"},
  };
  // Six of the nine cases reach the server: the three argument cases, the failed result, the
  // written text and the null task; the unknown tool and both task requests are refused before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(server, request("tools/call", c.params)), c.want);
  }
  // Only catalogue tools without a task reach the server.
  EXPECT_EQ(server.started.value(), 6);
}

// make_request_context moves "_meta" out of the params into the context, so the tool sees only
// {"a":1} as its arguments and gets the meta and the string id "q" separately.
TEST(DispatcherTest, HandsTheToolCallContextToTheServer) {
  FakeServer server;
  EXPECT_EQ(
      answer(
          server,
          R"({"jsonrpc":"2.0","id":"q","method":"tools/call","params":{"name":"echo","arguments":{"a":1},"_meta":{"progressToken":3}}})"),
      R"(result {"content":[{"type":"text","text":"echo {\"a\":1}"}],"isError":false})");
  ASSERT_EQ(server.seen.size(), 1u);
  const ToolCallContext& call = server.seen[0];
  EXPECT_EQ(call.request_id, MessageId(std::string("q")));
  EXPECT_EQ(call.name, "echo");
  ASSERT_TRUE(call.meta.has_value());
  EXPECT_EQ(call.meta->dump(), R"({"progressToken":3})");
}

// Every known version is returned as itself.
TEST(DispatcherTest, NegotiatesOnlyKnownVersions) {
  for (const std::string_view known : kKnownProtocolVersions) {
    EXPECT_EQ(negotiate_protocol_version(known), known);
  }
  // Matching is exact: a trailing space, an empty string or an unlisted date all fall back to the
  // server's own version.
  for (const char* unknown : {"2024-10-07", "2027-01-01", "", "2025-11-25 "}) {
    EXPECT_EQ(negotiate_protocol_version(unknown), "2025-11-25") << unknown;
  }
}

}  // namespace
}  // namespace lirk_mcp::mcp
