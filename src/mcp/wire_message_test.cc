/*
 * Tests for decoding, measuring and encoding wire lines, run mostly from tables of cases. Each
 * decoded line is reduced by `describe` to a short text that names the outcome, kind, method and
 * id, and `expect_decodes` compares that text with the expected one case by case. The decode
 * tables cover the order in which kinds are tried, which ids are accepted, the params shape each
 * known method needs, the compatibility rule for lines of no kind, the byte-order mark and the
 * nesting limit. `held_bytes` is checked as a ratio to line length, and `encode_message` against
 * exact output text.
 */
#include "mcp/wire_message.h"

#include <gtest/gtest.h>

#include <string>

namespace lirk_mcp::mcp {
namespace {

// Maps each request kind to its own name so an expected text can show when a known method was
// demoted to Generic. The closing "?" is reached only by a value outside the enumerators, because
// the switch has no default.
std::string request_kind_name(RequestKind kind) {
  switch (kind) {
    case RequestKind::Ping:
      return "Ping";
    case RequestKind::Initialize:
      return "Initialize";
    case RequestKind::Complete:
      return "Complete";
    case RequestKind::SetLevel:
      return "SetLevel";
    case RequestKind::GetPrompt:
      return "GetPrompt";
    case RequestKind::ListPrompts:
      return "ListPrompts";
    case RequestKind::ListResources:
      return "ListResources";
    case RequestKind::ListResourceTemplates:
      return "ListResourceTemplates";
    case RequestKind::ReadResource:
      return "ReadResource";
    case RequestKind::Subscribe:
      return "Subscribe";
    case RequestKind::Unsubscribe:
      return "Unsubscribe";
    case RequestKind::CallTool:
      return "CallTool";
    case RequestKind::ListTools:
      return "ListTools";
    case RequestKind::GetTask:
      return "GetTask";
    case RequestKind::ListTasks:
      return "ListTasks";
    case RequestKind::GetTaskResult:
      return "GetTaskResult";
    case RequestKind::CancelTask:
      return "CancelTask";
    case RequestKind::Generic:
      return "Generic";
  }
  return "?";
}

// Same mapping for notification kinds, with "?" for a value that matches no case.
std::string notification_kind_name(NotificationKind kind) {
  switch (kind) {
    case NotificationKind::Cancelled:
      return "Cancelled";
    case NotificationKind::Progress:
      return "Progress";
    case NotificationKind::Initialized:
      return "Initialized";
    case NotificationKind::RootsListChanged:
      return "RootsListChanged";
    case NotificationKind::Generic:
      return "Generic";
  }
  return "?";
}

// A short, comparable account of what a line decoded to.
std::string describe(const LineOutcome& outcome) {
  // The ignored outcome is checked first. `log_trace` separates a line dropped by the non-MCP
  // compatibility branch ("ignored, logged") from one dropped without a trace line ("ignored").
  if (const auto* ignored = std::get_if<IgnoredLine>(&outcome)) {
    return ignored->log_trace ? "ignored, logged" : "ignored";
  }
  if (std::holds_alternative<ParseFailure>(outcome)) return "parse error";
  // Once IgnoredLine and ParseFailure are ruled out, the variant can only hold a WireMessage, so
  // this `std::get` cannot throw.
  const WireMessage& message = std::get<WireMessage>(outcome);
  if (const auto* request = std::get_if<RequestMessage>(&message)) {
    // Both kind and method are included because they can disagree. For example, `ping` with array
    // params gives "request Generic ping id=1".
    return "request " + request_kind_name(request->kind) + " " + request->method +
           " id=" + render_message_id(request->id);
  }
  if (const auto* response = std::get_if<ResponseMessage>(&message)) {
    // The result is appended as stored. Because it is already encoded text, the expected line
    // shows the decoder's rewriting: `{"b":1,"a":2}` is kept as `{"a":2,"b":1}`.
    return "response id=" + render_message_id(response->id) + " " + response->result;
  }
  if (const auto* notification = std::get_if<NotificationMessage>(&message)) {
    return "notification " + notification_kind_name(notification->kind) + " " +
           notification->method;
  }
  // ErrorMessage is the only alternative left. A missing id and a null id both print "none", so
  // those two cases cannot be told apart here.
  const auto& error = std::get<ErrorMessage>(message);
  return "error id=" + (error.id ? render_message_id(*error.id) : std::string("none")) +
         " code=" + std::to_string(error.error.code);
}

// One table row: `name` labels the failure through SCOPED_TRACE, `line` is the input without a
// terminator, and `want` is the expected `describe` text.
struct Case {
  const char* name;
  std::string line;
  std::string want;
};

// Uses EXPECT rather than ASSERT, so every row runs even after a failure, and the raw input line
// is printed with each mismatch.
void expect_decodes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(decode_line(c.line)), c.want) << c.line;
  }
}

// The rows show the order in which kinds are tried: a line with both `method` and `result` is a
// request, an id turns even a `notifications/` method into a request, and an error code beyond 32
// bits fails the error kind and leaves the line a parse error.
TEST(DecodeLineTest, TriesRequestResponseNotificationErrorInOrder) {
  expect_decodes({
      {"request", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "request Ping ping id=1"},
      {"extra members are ignored", R"({"jsonrpc":"2.0","id":1,"method":"ping","x":[1]})",
       "request Ping ping id=1"},
      {"method and result: a request wins",
       R"({"jsonrpc":"2.0","id":1,"method":"ping","result":{}})", "request Ping ping id=1"},
      {"response", R"({"jsonrpc":"2.0","id":"r","result":{"b":1,"a":2}})",
       R"(response id="r" {"a":2,"b":1})"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
       "notification Initialized notifications/initialized"},
      {"error with id", R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"no"}})",
       "error id=4 code=-32000"},
      {"error with null id", R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"message":"m"}})",
       "error id=none code=1"},
      {"error without id", R"({"jsonrpc":"2.0","error":{"code":1,"message":"m","data":[]}})",
       "error id=none code=1"},
      {"error code beyond 32 bits",
       R"({"jsonrpc":"2.0","error":{"code":2147483648,"message":"m"}})", "parse error"},
      {"id on a notification method makes a request",
       R"({"jsonrpc":"2.0","id":7,"method":"notifications/custom"})",
       "request Generic notifications/custom id=7"},
      {"unknown method", R"({"jsonrpc":"2.0","id":2,"method":"foo/bar"})",
       "request Generic foo/bar id=2"},
      {"method compared case-sensitively", R"({"jsonrpc":"2.0","id":2,"method":"Ping"})",
       "request Generic Ping id=2"},
  });
}

// Splices raw JSON text into the id position, so the same request can be tried with every value
// type.
TEST(DecodeLineTest, IdsAreIntegersOrTexts) {
  const auto request_with_id = [](const std::string& id) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})";
  };
  // The accepted range is exactly the signed 64-bit bounds: 9223372036854775807 passes and
  // 9223372036854775808 is refused. A fraction is refused even when it is integral, as `1.0` is.
  expect_decodes({
      {"text", request_with_id(R"("abc")"), R"(request Ping ping id="abc")"},
      {"escaped text", request_with_id(R"("a\"b")"), R"(request Ping ping id="a\"b")"},
      {"largest", request_with_id("9223372036854775807"),
       "request Ping ping id=9223372036854775807"},
      {"smallest", request_with_id("-9223372036854775808"),
       "request Ping ping id=-9223372036854775808"},
      // Refused ids make the line a notification: it gets no reply.
      {"beyond 64 bits", request_with_id("9223372036854775808"), "notification Generic ping"},
      {"fraction", request_with_id("1.5"), "notification Generic ping"},
      {"integral fraction", request_with_id("1.0"), "notification Generic ping"},
      {"exponent", request_with_id("1e2"), "notification Generic ping"},
      {"null", request_with_id("null"), "notification Generic ping"},
      {"boolean", request_with_id("true"), "notification Generic ping"},
      {"array", request_with_id("[1]"), "notification Generic ping"},
      {"object", request_with_id("{}"), "notification Generic ping"},
      {"refused id on a known notification",
       R"({"jsonrpc":"2.0","id":null,"method":"notifications/initialized"})",
       "notification Initialized notifications/initialized"},
  });
}

// An empty `params` argument leaves the member out, while "null" writes `"params":null`, which the
// rows treat like an absent member.
TEST(DecodeLineTest, KnownMethodsNeedTheirParamsShape) {
  const auto request = [](const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(")" +
           (params.empty() ? "" : R"(,"params":)" + params) + "}";
  };
  // A complete clientInfo, reused so that each initialize row differs in only one member.
  const std::string client = R"("clientInfo":{"name":"c","version":"1"})";
  // A known method whose params have the wrong shape still decodes, as a Generic request that
  // keeps its id. For example, a missing clientInfo version, a numeric protocolVersion, an unknown
  // ref type or a non-string cursor each give Generic.
  expect_decodes({
      {"ping with params", request("ping", R"({"_meta":{}})"), "request Ping ping id=1"},
      {"ping with null params", request("ping", "null"), "request Ping ping id=1"},
      {"ping with array params", request("ping", "[]"), "request Generic ping id=1"},
      {"ping with a non-object _meta", request("ping", R"({"_meta":1})"),
       "request Generic ping id=1"},
      {"initialize",
       request("initialize", R"({"protocolVersion":"x","capabilities":{},)" + client + "}"),
       "request Initialize initialize id=1"},
      {"initialize without clientInfo version",
       request("initialize",
               R"({"protocolVersion":"x","capabilities":{},"clientInfo":{"name":"c"}})"),
       "request Generic initialize id=1"},
      {"initialize with a numeric version",
       request("initialize", R"({"protocolVersion":1,"capabilities":{},)" + client + "}"),
       "request Generic initialize id=1"},
      {"initialize without capabilities",
       request("initialize", R"({"protocolVersion":"x",)" + client + "}"),
       "request Generic initialize id=1"},
      {"initialize without params", request("initialize", ""), "request Generic initialize id=1"},
      {"tools/call", request("tools/call", R"({"name":"t"})"), "request CallTool tools/call id=1"},
      {"tools/call, null arguments", request("tools/call", R"({"name":"t","arguments":null})"),
       "request CallTool tools/call id=1"},
      {"tools/call with task", request("tools/call", R"({"name":"t","task":{"ttl":5}})"),
       "request CallTool tools/call id=1"},
      {"tools/call without name", request("tools/call", R"({"arguments":{}})"),
       "request Generic tools/call id=1"},
      {"tools/call, array arguments", request("tools/call", R"({"name":"t","arguments":[]})"),
       "request Generic tools/call id=1"},
      {"tools/call, task not an object", request("tools/call", R"({"name":"t","task":1})"),
       "request Generic tools/call id=1"},
      {"tools/list with cursor", request("tools/list", R"({"cursor":"c"})"),
       "request ListTools tools/list id=1"},
      {"tools/list with numeric cursor", request("tools/list", R"({"cursor":3})"),
       "request Generic tools/list id=1"},
      {"completion",
       request("completion/complete",
               R"({"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"v"}})"),
       "request Complete completion/complete id=1"},
      {"completion of a resource",
       request(
           "completion/complete",
           R"({"ref":{"type":"ref/resource","uri":"u"},"argument":{"name":"a","value":"v"},"context":{"arguments":{"k":"v"}}})"),
       "request Complete completion/complete id=1"},
      {"completion without argument",
       request("completion/complete", R"({"ref":{"type":"ref/prompt","name":"p"}})"),
       "request Generic completion/complete id=1"},
      {"completion with an unknown ref",
       request("completion/complete",
               R"({"ref":{"type":"ref/x","name":"p"},"argument":{"name":"a","value":"v"}})"),
       "request Generic completion/complete id=1"},
      {"completion without params", request("completion/complete", ""),
       "request Generic completion/complete id=1"},
      {"setLevel", request("logging/setLevel", R"({"level":"debug"})"),
       "request SetLevel logging/setLevel id=1"},
      {"setLevel, unknown level", request("logging/setLevel", R"({"level":"loud"})"),
       "request Generic logging/setLevel id=1"},
      {"prompts/get", request("prompts/get", R"({"name":"p","arguments":{"a":"b"}})"),
       "request GetPrompt prompts/get id=1"},
      {"resources/read", request("resources/read", R"({"uri":"u"})"),
       "request ReadResource resources/read id=1"},
      {"resources/read without uri", request("resources/read", "{}"),
       "request Generic resources/read id=1"},
      {"tasks/get", request("tasks/get", R"({"taskId":"t"})"), "request GetTask tasks/get id=1"},
      {"tasks/cancel without taskId", request("tasks/cancel", "{}"),
       "request Generic tasks/cancel id=1"},
  });
}

// Notifications follow the same rule: `notifications/cancelled` without `requestId` becomes
// Generic, and a known notification needs no params when, like roots changed, it takes none.
TEST(DecodeLineTest, NotificationsNeedTheirParamsShape) {
  expect_decodes({
      {"cancelled",
       R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3,"reason":"r"}})",
       "notification Cancelled notifications/cancelled"},
      {"cancelled without requestId",
       R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})",
       "notification Generic notifications/cancelled"},
      {"progress",
       R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"t","progress":0.5}})",
       "notification Progress notifications/progress"},
      {"roots changed", R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})",
       "notification RootsListChanged notifications/roots/list_changed"},
      {"custom", R"({"jsonrpc":"2.0","method":"notifications/custom","params":[1]})",
       "notification Generic notifications/custom"},
  });
}

// Lines that fit no kind fail unless they are JSON objects with a string method. Without
// `jsonrpc`, unknown and `tasks/` methods are dropped with a trace line, while request,
// client-side and `notifications/` methods fail. With an id, only a non-standard `notifications/`
// method is dropped, silently.
TEST(DecodeLineTest, LinesOfNoKindAreParseErrorsUnlessTheCompatibilityRuleDropsThem) {
  // Invalid UTF-8 fails even inside a non-MCP method, so the JSON text must be read successfully
  // before the compatibility rule is applied. A batch array and a `jsonrpc` of "1.0" are parse
  // errors too.
  expect_decodes({
      {"not json", "not json", "parse error"},
      {"spaces", "   ", "parse error"},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "parse error"},
      {"json 1.0 request", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", "parse error"},
      {"number", "42", "parse error"},
      {"truncated", R"({"jsonrpc":"2.0","id":1,)", "parse error"},
      {"invalid UTF-8 in a string", "{\"jsonrpc\":\"2.0\",\"method\":\"x\xff\"}", "parse error"},
      {"invalid UTF-8 in a non-MCP method", "{\"method\":\"foo\xC0\"}", "parse error"},
      // Failed lines with a string method go through the compatibility rule.
      {"no jsonrpc, unknown method", R"({"method":"foo/bar"})", "ignored, logged"},
      {"no jsonrpc, request method", R"({"method":"tools/call"})", "parse error"},
      {"no jsonrpc, client-side method", R"({"method":"roots/list"})", "parse error"},
      {"no jsonrpc, task method", R"({"method":"tasks/get"})", "ignored, logged"},
      {"no jsonrpc, notification without a kind", R"({"method":"notifications/message"})",
       "parse error"},
      {"no jsonrpc, standard notification", R"({"method":"notifications/initialized"})",
       "parse error"},
      {"id, custom notification", R"({"id":1,"method":"notifications/custom"})", "ignored"},
      {"null id, custom notification", R"({"id":null,"method":"notifications/x"})", "ignored"},
      {"id, standard notification", R"({"id":1,"method":"notifications/progress"})", "parse error"},
      {"id, other method", R"({"id":1,"method":"foo/bar"})", "parse error"},
      {"method not a string", R"({"method":5})", "parse error"},
  });
}

// Only one leading mark is removed. A second mark is left as text, so the line is not JSON, and a
// lone mark leaves an empty text, which is also a parse error.
TEST(DecodeLineTest, SkipsOnlyALeadingByteOrderMark) {
  expect_decodes({
      {"mark then request",
       "\xEF\xBB\xBF"
       R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       "request Ping ping id=1"},
      {"mark alone", "\xEF\xBB\xBF", "parse error"},
      {"mark twice then request",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       "parse error"},
  });
}

TEST(DecodeLineTest, DeepNestingIsAParseErrorNotACrash) {
  // 100000 levels is far beyond kMaxNestingDepth (128), so a recursive reader or walker would risk
  // running out of stack.
  const std::size_t depth = 100000;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(describe(decode_line(arrays)), "parse error");
  // The same deep array placed inside params must also fail the whole line, not just one member.
  const std::string in_params =
      R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + arrays + "}}";
  EXPECT_EQ(describe(decode_line(in_params)), "parse error");
  // Brackets inside strings are text, not nesting.
  const std::string in_text = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":")" +
                              std::string(depth, '[') + R"(\""}})";
  EXPECT_EQ(describe(decode_line(in_text)), "request Ping ping id=1");
  // Nesting up to the limit is fine.
  const std::string limit = std::string(kMaxNestingDepth, '[') + std::string(kMaxNestingDepth, ']');
  EXPECT_TRUE(parse_json(limit).ok());
  EXPECT_FALSE(parse_json("[" + limit + "]").ok());
}

// What a decoded message holds is what bounds the requests waiting in memory: a long text
// holds about its length, while a line of many small values holds several times its length.
TEST(HeldBytesTest, FollowsWhatTheDecodedMessageKeeps) {
  // These params lack `name`, so each line decodes as a Generic tools/call request, which still
  // keeps its params for `held_bytes` to count.
  const auto request_with = [](const std::string& params) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}";
  };
  // 100000 zeros take about 2 bytes each on the line. The members version adds keys `m0` to
  // `m99999`, so each member holds a short text as well as a number.
  std::string numbers = "[0";
  std::string members = "{\"m0\":0";
  for (int i = 1; i < 100000; ++i) {
    numbers += ",0";
    members += ",\"m" + std::to_string(i) + "\":0";
  }
  numbers += "]";
  members += "}";
  struct HeldCase {
    const char* name;
    std::string line;
    double at_least;  // times the line's length
    double at_most;
  };
  // A 1 MiB text must count between 1.0 and 1.1 times the line's length. For the other two rows, 5
  // times means a zero written in 2 bytes counts for at least about 10 bytes held.
  const HeldCase cases[] = {
      {"a long text", request_with(R"({"pad":")" + std::string(1 << 20, 'x') + R"("})"), 1.0, 1.1},
      {"many small values", request_with(R"({"pad":)" + numbers + "}"), 5.0, 20.0},
      {"many members", request_with(R"({"pad":)" + members + "}"), 5.0, 20.0},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineOutcome decoded = decode_line(c.line);
    // Every row must decode to a message; ASSERT stops the current row before a null pointer is
    // dereferenced.
    const auto* message = std::get_if<WireMessage>(&decoded);
    ASSERT_NE(message, nullptr);
    // Converted to double before dividing, so the ratio keeps its fraction instead of being
    // truncated by integer division.
    const double ratio =
        static_cast<double>(held_bytes(*message)) / static_cast<double>(c.line.size());
    EXPECT_GE(ratio, c.at_least);
    EXPECT_LE(ratio, c.at_most);
  }
}

TEST(EncodeMessageTest, WritesMembersInDeclaredOrderAndGenericKeysSorted) {
  // The keys are deliberately out of order at two levels to show that generic objects are sorted
  // recursively, and "é" to show that non-ASCII text is written as is rather than escaped.
  const nlohmann::json params = nlohmann::json::parse(R"({"b":{"z":1,"a":[true,null]},"a":"é"})");
  struct EncodeCase {
    const char* name;
    WireMessage message;
    std::string want;
  };
  // Members come out in declared order (jsonrpc, id, method or result or error, params) whatever
  // the kind. A request without params leaves the member out rather than writing null.
  const EncodeCase cases[] = {
      {"request", RequestMessage{MessageId(std::int64_t{1}), RequestKind::Generic, "m", params},
       R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"a":"é","b":{"a":[true,null],"z":1}}})"},
      {"request without params",
       RequestMessage{MessageId(std::string("x")), RequestKind::Ping, "ping", std::nullopt},
       R"({"jsonrpc":"2.0","id":"x","method":"ping"})"},
      {"response", ResponseMessage{MessageId(std::int64_t{9223372036854775807}), "{}"},
       R"({"jsonrpc":"2.0","id":9223372036854775807,"result":{}})"},
      {"notification",
       NotificationMessage{NotificationKind::Generic, "notifications/x", std::nullopt},
       R"({"jsonrpc":"2.0","method":"notifications/x"})"},
      {"error without id", ErrorMessage{std::nullopt, ErrorObject{-32700, "Parse error", {}}},
       std::string(kParseErrorLine)},
      {"error with id and data",
       ErrorMessage{MessageId(std::string("a\n")), ErrorObject{-32601, "m", "1"}},
       R"({"jsonrpc":"2.0","id":"a\n","error":{"code":-32601,"message":"m","data":1}})"},
  };
  // Each row is labelled by name, so a mismatch shows which message kind was encoded wrongly.
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_message(c.message), c.want);
  }
}

}  // namespace
}  // namespace lirk_mcp::mcp
