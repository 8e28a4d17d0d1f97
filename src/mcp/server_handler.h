#pragma once
// What the MCP session layer needs from the server object: the server information for the
// handshake, the tool catalogue and the tool call. The session layer owns the protocol; the
// server object owns the tools and the data.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cancellation.h"
#include "base/json_writer.h"

namespace lirk_mcp::mcp {

// A JSON-RPC id: an integer or a text, echoed in the form received.
using MessageId = std::variant<std::int64_t, std::string>;

// A JSON-RPC error body. `data`, when present, is already encoded JSON: the one error this
// server gives data to (an unsupported protocol version) has a fixed member order.
struct ErrorObject {
  std::int32_t code = 0;
  std::string message;
  std::optional<std::string> data;
};

inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;
inline constexpr std::int32_t kUnsupportedProtocolVersion = -32022;

// The fixed part of the answer to "initialize"; the session adds the protocol version and
// the capabilities.
struct ServerInfo {
  std::string name;
  std::string version;
  std::string instructions;
};

struct ToolAnnotations {
  std::optional<std::string> title;
  std::optional<bool> read_only_hint;
  std::optional<bool> destructive_hint;
  std::optional<bool> idempotent_hint;
  std::optional<bool> open_world_hint;
};

// One element of the "tools/list" answer: name, description, inputSchema, annotations.
struct ToolDescriptor {
  std::string name;
  std::string description;
  nlohmann::json input_schema;  // a JSON object, written with sorted keys
  ToolAnnotations annotations;
};

// A tool result. The tools of this server answer exactly one text item and never set
// structured content or _meta, so only that shape is modelled. The text is given whole, or
// written by a TextWriter straight into the reply that carries it, already escaped: a large
// result then exists once, in the form it takes on the wire.
struct CallToolResult {
  // Appends the text to `out`, escaped as the content of a JSON string (quotes excluded).
  using TextWriter = std::function<void(std::string& out)>;

  std::variant<std::string, TextWriter> text;
  std::optional<bool> is_error;

  static CallToolResult success(std::string text) { return {std::move(text), false}; }
  static CallToolResult failure(std::string text) { return {std::move(text), true}; }
  static CallToolResult written(TextWriter write) { return {std::move(write), false}; }
};

// {"code":...,"message":...,"data":...}, data only when present: replies and log lines alike.
void write_json(JsonWriter& writer, const ErrorObject& error);
// {"content":[{"type":"text","text":...}],"isError":...}
void write_json(JsonWriter& writer, const CallToolResult& result);
// The same members without the braces, for results that add members of their own.
void write_members(JsonWriter& writer, const CallToolResult& result);
// {"name":...,"description":...,"inputSchema":{...},"annotations":{...}}
void write_json(JsonWriter& writer, const ToolDescriptor& descriptor);

// Everything a tool call gets from the request that carried it.
struct ToolCallContext {
  MessageId request_id;
  std::optional<nlohmann::json> meta;  // the request's _meta object
  CancelToken cancellation;            // fired when the client cancels; tools may ignore it
  std::string name;
  std::optional<nlohmann::json> arguments;  // an object when present
};

// The position of a tool in the server's catalogue (the order of list_tools).
using ToolIndex = std::size_t;

// server_info, list_tools and find_tool are answered at once, outside the tool-call workers,
// so that pings and listings never wait behind tool calls: they must answer from fixed data,
// without taking the store lock.
class ServerHandler {
 public:
  virtual ~ServerHandler() = default;

  virtual ServerInfo server_info() const = 0;
  // Every tool, in catalogue order (the dispatcher sorts by name).
  virtual std::vector<ToolDescriptor> list_tools() const = 0;
  // The named tool's place in the catalogue, or nothing.
  virtual std::optional<ToolIndex> find_tool(std::string_view name) const = 0;
  // Runs the tool at `tool`, a place find_tool gave. Every failure, arguments that do not
  // decode included, is a result marked as an error. Called from many threads at once.
  virtual CallToolResult call_tool(ToolIndex tool, const ToolCallContext& context) = 0;
};

}  // namespace lirk_mcp::mcp
