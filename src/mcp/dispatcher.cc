#include "mcp/dispatcher.h"

#include <algorithm>
#include <vector>

#include "base/log.h"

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
constexpr std::string_view kArgumentDecodingPrefix = "failed to deserialize parameters:";

ErrorObject method_not_found(const RequestMessage& request) {
  return ErrorObject{kMethodNotFound, request.method, std::nullopt};
}

std::string list_tools_result(const ServerHandler& server) {
  std::vector<ToolDescriptor> tools = server.list_tools();
  std::stable_sort(
      tools.begin(), tools.end(),
      [](const ToolDescriptor& a, const ToolDescriptor& b) { return a.name < b.name; });
  std::string out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.key("tools");
  writer.begin_array();
  for (const ToolDescriptor& tool : tools) write_json(writer, tool);
  writer.end_array();
  writer.end_object();
  return out;
}

std::string tool_result(const CallToolResult& result) {
  std::string out;
  JsonWriter writer(out);
  write_json(writer, result);
  return out;
}

DispatchOutcome call_tool(ServerHandler& server, RequestMessage request, RequestContext context) {
  // The request decoded as "tools/call", so params is an object with a string `name`, and
  // `arguments` and `task` are objects when given.
  nlohmann::json& params = *request.params;
  ToolCallContext call{std::move(context.id), std::move(context.meta),
                       std::move(context.cancellation), params.at("name").get<std::string>(),
                       std::nullopt};
  if (const auto arguments = params.find("arguments");
      arguments != params.end() && arguments->is_object()) {
    call.arguments = std::move(*arguments);
  }
  const auto task = params.find("task");
  const bool has_task = task != params.end() && task->is_object();

  const bool known = server.get_tool(call.name).has_value();
  if (known && has_task) return ErrorObject{kInvalidParams, std::string(kTaskNotSupported), {}};
  if (has_task) {
    // Tasks are not supported: the request is refused here, after the fixed log line.
    log::get(log::kMcpTarget).info("Enqueueing task for tool call: {}", call.name);
    return ErrorObject{kInternalError, std::string(kTaskNotImplemented), {}};
  }
  if (!known) return ErrorObject{kInvalidParams, std::string(kToolNotFound), {}};

  std::variant<CallToolResult, ErrorObject> outcome = server.call_tool(call);
  if (auto* error = std::get_if<ErrorObject>(&outcome)) {
    // Arguments that do not decode are the caller's mistake in the tool's own terms: the
    // model sees them as a failed tool result it can correct, not as a protocol error.
    if (error->code == kInvalidParams && error->message.starts_with(kArgumentDecodingPrefix)) {
      return tool_result(CallToolResult::failure(std::move(error->message)));
    }
    error->data.reset();  // replies never carry data
    return std::move(*error);
  }
  return tool_result(std::get<CallToolResult>(outcome));
}

}  // namespace

RequestContext make_request_context(RequestMessage& request, CancelToken cancellation) {
  RequestContext context{request.id, std::nullopt, std::move(cancellation)};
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

DispatchOutcome dispatch_request(ServerHandler& server, RequestMessage request,
                                 RequestContext context) {
  switch (request.kind) {
    case RequestKind::Ping:
      return std::string("{}");
    case RequestKind::Initialize:
      return initialize_result(server.server_info(), kServerProtocolVersion);
    case RequestKind::Complete:
      return std::string(R"({"completion":{"values":[]}})");
    case RequestKind::ListPrompts:
      return std::string(R"({"prompts":[]})");
    case RequestKind::ListResources:
      return std::string(R"({"resources":[]})");
    case RequestKind::ListResourceTemplates:
      return std::string(R"({"resourceTemplates":[]})");
    case RequestKind::ListTools:
      return list_tools_result(server);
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
      return method_not_found(request);
  }
  return method_not_found(request);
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
  writer.raw(R"({"tools":{}})");
  writer.key("serverInfo");
  writer.begin_object();
  writer.key("name");
  writer.string(info.name);
  writer.key("version");
  writer.string(info.version);
  writer.end_object();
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
