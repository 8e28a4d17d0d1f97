#include "mcp/dispatcher.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "mcp/modern_era.h"

namespace lirk_mcp::mcp {
namespace {

// The wire and log texts of this layer are fixed byte for byte, odd wordings included, because
// clients and log readers match them: "Enqueueing task for tool call: {name}" is logged for a
// task request that is then refused with "Task processing not implemented" (no task is ever
// queued), and the handshake fails with "expect initialized request, but received: ..." when
// the first message is not "initialize". Keep them as they are.
constexpr std::string_view kToolNotFound = "tool not found";
constexpr std::string_view kTaskNotSupported = "Tool does not support task-based invocation";
constexpr std::string_view kTaskNotImplemented = "Task processing not implemented";
// Only tools, whose list never changes: no `listChanged`.
constexpr std::string_view kServerCapabilities = R"({"tools":{}})";

ErrorObject method_not_found(const RequestMessage& request) {
  return ErrorObject{kMethodNotFound, request.method, std::nullopt};
}

void write_tools_member(JsonWriter& writer, const ServerHandler& server) {
  std::vector<ToolDescriptor> tools = server.list_tools();
  std::stable_sort(
      tools.begin(), tools.end(),
      [](const ToolDescriptor& a, const ToolDescriptor& b) { return a.name < b.name; });
  writer.key("tools");
  writer.begin_array();
  for (const ToolDescriptor& tool : tools) write_json(writer, tool);
  writer.end_array();
}

void write_server_identity(JsonWriter& writer, const ServerInfo& info) {
  writer.begin_object();
  writer.key("name");
  writer.string(info.name);
  writer.key("version");
  writer.string(info.version);
  writer.end_object();
}

// Writes `{"jsonrpc":"2.0","id":<id>,"<member>":<body>}` and its line feed, with the body
// written by `write_body` in place.
template <typename WriteBody>
Reply frame_reply(const MessageId& id, std::string_view member, WriteBody&& write_body) {
  Reply reply;
  JsonWriter writer(reply.frame);
  writer.begin_object();
  writer.key("jsonrpc");
  writer.string("2.0");
  writer.key("id");
  write_message_id(writer, id);
  writer.key(member);
  reply.body_begin = reply.frame.size();
  write_body(writer);
  reply.body_size = reply.frame.size() - reply.body_begin;
  writer.end_object();
  reply.frame.push_back('\n');
  return reply;
}

Reply result_reply(const MessageId& id, std::string_view result) {
  return frame_reply(id, "result", [result](JsonWriter& writer) { writer.raw(result); });
}

// Whether clients may reuse a stateless result: listings may, tool results may not.
enum class Caching { None, Public };

// A result object whose own members `write_members` writes. In the stateless era it starts
// with `resultType` and ends with the cache hints (when cacheable) and `_meta` carrying the
// server's identity.
template <typename WriteMembers>
Reply members_reply(const MessageId& id, Era era, const ServerInfo& info, Caching caching,
                    WriteMembers&& write_members) {
  return frame_reply(id, "result", [&](JsonWriter& writer) {
    writer.begin_object();
    if (era == Era::Modern) {
      writer.key("resultType");
      writer.string("complete");
    }
    write_members(writer);
    if (era == Era::Modern) {
      if (caching == Caching::Public) {
        writer.key("ttlMs");
        writer.integer(kCacheTtlMs);
        writer.key("cacheScope");
        writer.string("public");
      }
      writer.key("_meta");
      writer.begin_object();
      writer.key(kServerInfoKey);
      write_server_identity(writer, info);
      writer.end_object();
    }
    writer.end_object();
  });
}

Reply discover(const MessageId& id, const ServerHandler& server, Caching caching) {
  const ServerInfo info = server.server_info();
  return members_reply(id, Era::Modern, info, caching, [&info](JsonWriter& writer) {
    writer.key("supportedVersions");
    write_supported_versions(writer);
    writer.key("capabilities");
    writer.raw(kServerCapabilities);
    writer.key("instructions");
    writer.string(info.instructions);
  });
}

Reply list_tools(const MessageId& id, Era era, const ServerHandler& server, Caching caching) {
  const ServerInfo info = era == Era::Modern ? server.server_info() : ServerInfo{};
  return members_reply(id, era, info, caching,
                       [&server](JsonWriter& writer) { write_tools_member(writer, server); });
}

Reply call_tool(ServerHandler& server, RequestMessage request, RequestContext context,
                Caching caching) {
  // The request decoded as "tools/call", so params is an object with a string `name`, and
  // `arguments` and `task` are objects when given.
  nlohmann::json& params = *request.params;
  const Era era = context.era;
  ToolCallContext call{std::move(context.id), std::move(context.meta),
                       std::move(context.cancellation), params.at("name").get<std::string>(),
                       std::nullopt};
  if (const auto arguments = params.find("arguments");
      arguments != params.end() && arguments->is_object()) {
    call.arguments = std::move(*arguments);
  }
  const auto task = params.find("task");
  const bool has_task = task != params.end() && task->is_object();

  const std::optional<ToolIndex> tool = server.find_tool(call.name);
  if (tool && has_task) {
    return error_reply(request.id, {kInvalidParams, std::string(kTaskNotSupported), {}});
  }
  if (has_task) {
    // Tasks are not supported: the request is refused here, after the fixed log line.
    log::get(log::kMcpTarget).info("Enqueueing task for tool call: {}", call.name);
    return error_reply(request.id, {kInternalError, std::string(kTaskNotImplemented), {}});
  }
  if (!tool) return error_reply(request.id, {kInvalidParams, std::string(kToolNotFound), {}});

  const CallToolResult result = server.call_tool(*tool, call);
  const ServerInfo info = era == Era::Modern ? server.server_info() : ServerInfo{};
  return members_reply(request.id, era, info, caching,
                       [&result](JsonWriter& writer) { write_members(writer, result); });
}

// How a method is answered in one era.
enum class Answer {
  NotFound,    // error -32601, the message being the method's name
  Fixed,       // the row's fixed result member, or `{}` without one
  Initialize,  // the server information, with the server's own protocol version
  Discover,    // what the server speaks, for the stateless era
  ListTools,   // the catalogue
  CallTool,    // the tool call
};

// One method of the protocol and its answers in both eras. The stateless era answers only the
// methods of the capabilities this server declares ("tools"), discovery, and nothing else.
struct MethodRow {
  std::string_view method;
  RequestKind kind;             // Generic for methods whose params the wire layer does not decode
  std::string_view capability;  // the server capability it belongs to; empty for the protocol's
  Answer handshake_era;
  Answer stateless_era;
  Caching caching;                  // whether a stateless client may reuse the result
  std::string_view fixed_member{};  // Answer::Fixed: the result's one member and its value
  std::string_view fixed_value{};
};

// Adding a method is adding its row. A request whose params do not fit its method's shape is
// Generic and so not found, like an unknown method.
constexpr MethodRow kMethods[] = {
    {"ping", RequestKind::Ping, "", Answer::Fixed, Answer::NotFound, Caching::None},
    {"initialize", RequestKind::Initialize, "", Answer::Initialize, Answer::NotFound,
     Caching::None},
    {kDiscoverMethod, RequestKind::Generic, "", Answer::NotFound, Answer::Discover,
     Caching::Public},
    {"tools/list", RequestKind::ListTools, "tools", Answer::ListTools, Answer::ListTools,
     Caching::Public},
    {"tools/call", RequestKind::CallTool, "tools", Answer::CallTool, Answer::CallTool,
     Caching::None},
    {"completion/complete", RequestKind::Complete, "completions", Answer::Fixed, Answer::NotFound,
     Caching::None, "completion", R"({"values":[]})"},
    {"prompts/list", RequestKind::ListPrompts, "prompts", Answer::Fixed, Answer::NotFound,
     Caching::Public, "prompts", "[]"},
    {"prompts/get", RequestKind::GetPrompt, "prompts", Answer::NotFound, Answer::NotFound,
     Caching::None},
    {"resources/list", RequestKind::ListResources, "resources", Answer::Fixed, Answer::NotFound,
     Caching::Public, "resources", "[]"},
    {"resources/templates/list", RequestKind::ListResourceTemplates, "resources", Answer::Fixed,
     Answer::NotFound, Caching::Public, "resourceTemplates", "[]"},
    {"resources/read", RequestKind::ReadResource, "resources", Answer::NotFound, Answer::NotFound,
     Caching::None},
    {"resources/subscribe", RequestKind::Subscribe, "resources", Answer::NotFound, Answer::NotFound,
     Caching::None},
    {"resources/unsubscribe", RequestKind::Unsubscribe, "resources", Answer::NotFound,
     Answer::NotFound, Caching::None},
    {"logging/setLevel", RequestKind::SetLevel, "logging", Answer::NotFound, Answer::NotFound,
     Caching::None},
    {"tasks/get", RequestKind::GetTask, "tasks", Answer::NotFound, Answer::NotFound, Caching::None},
    {"tasks/list", RequestKind::ListTasks, "tasks", Answer::NotFound, Answer::NotFound,
     Caching::None},
    {"tasks/result", RequestKind::GetTaskResult, "tasks", Answer::NotFound, Answer::NotFound,
     Caching::None},
    {"tasks/cancel", RequestKind::CancelTask, "tasks", Answer::NotFound, Answer::NotFound,
     Caching::None},
};

// The stateless era never answers a method of a capability that the server does not declare.
constexpr bool declares(std::string_view capability) {
  return capability.empty() || capability == "tools";
}
static_assert(std::all_of(std::begin(kMethods), std::end(kMethods), [](const MethodRow& row) {
  return declares(row.capability) || row.stateless_era == Answer::NotFound;
}));

const MethodRow* find_method(const RequestMessage& request) {
  for (const MethodRow& row : kMethods) {
    if (row.kind == request.kind &&
        (row.kind != RequestKind::Generic || row.method == request.method)) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

RequestContext make_request_context(RequestMessage& request, Era era, CancelToken cancellation) {
  RequestContext context{request.id, std::nullopt, std::move(cancellation), era};
  if (request.params && request.params->is_object()) {
    const auto meta = request.params->find("_meta");
    if (meta != request.params->end() && meta->is_object()) {
      context.meta = std::move(*meta);
      request.params->erase(meta);
    }
  }
  return context;
}

bool is_tool_call(const RequestMessage& request) { return request.kind == RequestKind::CallTool; }

Reply dispatch_request(ServerHandler& server, RequestMessage request, RequestContext context) {
  const Era era = context.era;
  if (era == Era::Modern) {
    if (std::optional<ErrorObject> refused = envelope_error(context.meta)) {
      return error_reply(request.id, std::move(*refused));
    }
  }
  const MethodRow* row = find_method(request);
  const Answer answer = row == nullptr
                            ? Answer::NotFound
                            : (era == Era::Modern ? row->stateless_era : row->handshake_era);
  switch (answer) {
    case Answer::NotFound:
      break;
    case Answer::Fixed: {
      // The handshake era's fixed answers need no server information; skip building it.
      const ServerInfo info = era == Era::Modern ? server.server_info() : ServerInfo{};
      return members_reply(request.id, era, info, row->caching, [row](JsonWriter& writer) {
        if (row->fixed_member.empty()) return;
        writer.key(row->fixed_member);
        writer.raw(row->fixed_value);
      });
    }
    case Answer::Initialize:
      return result_reply(request.id,
                          initialize_result(server.server_info(), kServerProtocolVersion));
    case Answer::Discover:
      return discover(request.id, server, row->caching);
    case Answer::ListTools:
      return list_tools(request.id, era, server, row->caching);
    case Answer::CallTool:
      return call_tool(server, std::move(request), std::move(context), row->caching);
  }
  return error_reply(request.id, method_not_found(request));
}

Reply error_reply(const MessageId& id, ErrorObject error) {
  Reply reply =
      frame_reply(id, "error", [&error](JsonWriter& writer) { write_json(writer, error); });
  reply.is_error = true;
  return reply;
}

void dispatch_notification(const NotificationMessage& notification) {
  if (notification.kind == NotificationKind::Initialized) {
    log::get(log::kMcpTarget).info("client initialized");
  }
}

std::string initialize_result(const ServerInfo& info, std::string_view protocol_version) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("protocolVersion");
  writer.string(protocol_version);
  writer.key("capabilities");
  writer.raw(kServerCapabilities);
  writer.key("serverInfo");
  write_server_identity(writer, info);
  writer.key("instructions");
  writer.string(info.instructions);
  writer.end_object();
  return out;
}

std::string_view negotiate_protocol_version(std::string_view requested) {
  for (const std::string_view known : kKnownProtocolVersions) {
    if (known == requested) return known;
  }
  return kServerProtocolVersion;
}

}  // namespace lirk_mcp::mcp
