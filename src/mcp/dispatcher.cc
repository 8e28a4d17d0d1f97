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

Reply discover(const MessageId& id, const ServerHandler& server) {
  const ServerInfo info = server.server_info();
  return members_reply(id, Era::Modern, info, Caching::Public, [&info](JsonWriter& writer) {
    writer.key("supportedVersions");
    write_supported_versions(writer);
    writer.key("capabilities");
    writer.raw(kServerCapabilities);
    writer.key("instructions");
    writer.string(info.instructions);
  });
}

Reply list_tools(const MessageId& id, Era era, const ServerHandler& server) {
  const ServerInfo info = era == Era::Modern ? server.server_info() : ServerInfo{};
  return members_reply(id, era, info, Caching::Public,
                       [&server](JsonWriter& writer) { write_tools_member(writer, server); });
}

Reply call_tool(ServerHandler& server, RequestMessage request, RequestContext context) {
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
  return members_reply(request.id, era, info, Caching::None,
                       [&result](JsonWriter& writer) { write_members(writer, result); });
}

// The stateless era has no handshake and no ping, and declares only the tools capability:
// discovery and the tools are answered, and every other method, the listings of what this
// server does not offer included, is not found.
Reply dispatch_modern(ServerHandler& server, RequestMessage request, RequestContext context) {
  if (std::optional<ErrorObject> refused = envelope_error(context.meta)) {
    return error_reply(request.id, std::move(*refused));
  }
  switch (request.kind) {
    case RequestKind::Generic:
      if (request.method == kDiscoverMethod) return discover(request.id, server);
      break;
    case RequestKind::ListTools:
      return list_tools(request.id, Era::Modern, server);
    case RequestKind::CallTool:
      return call_tool(server, std::move(request), std::move(context));
    default:
      break;
  }
  return error_reply(request.id, method_not_found(request));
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
  if (context.era == Era::Modern) {
    return dispatch_modern(server, std::move(request), std::move(context));
  }
  switch (request.kind) {
    case RequestKind::Ping:
      return result_reply(request.id, "{}");
    case RequestKind::Initialize:
      return result_reply(request.id,
                          initialize_result(server.server_info(), kServerProtocolVersion));
    case RequestKind::Complete:
      return result_reply(request.id, R"({"completion":{"values":[]}})");
    case RequestKind::ListPrompts:
      return result_reply(request.id, R"({"prompts":[]})");
    case RequestKind::ListResources:
      return result_reply(request.id, R"({"resources":[]})");
    case RequestKind::ListResourceTemplates:
      return result_reply(request.id, R"({"resourceTemplates":[]})");
    case RequestKind::ListTools:
      return list_tools(request.id, Era::Legacy, server);
    case RequestKind::CallTool:
      return call_tool(server, std::move(request), std::move(context));
    case RequestKind::SetLevel:
    case RequestKind::GetPrompt:
    case RequestKind::ReadResource:
    case RequestKind::Subscribe:
    case RequestKind::Unsubscribe:
    case RequestKind::GetTask:
    case RequestKind::ListTasks:
    case RequestKind::GetTaskResult:
    case RequestKind::CancelTask:
    case RequestKind::Generic:
      break;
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
