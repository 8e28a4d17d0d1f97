#pragma once
// JSON-RPC 2.0 messages as they travel on the wire: the four message kinds, the decoding of
// one input line into a message (with the compatibility rule that silently drops some
// non-MCP lines) and the compact encoding of a message into one output line.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "mcp/server_handler.h"

namespace lirk_mcp::mcp {

// The request kinds this layer knows. A request whose method is one of them but whose
// params have the wrong shape is `Generic`, like a request for an unknown method.
enum class RequestKind {
  Ping,
  Initialize,
  Complete,
  SetLevel,
  GetPrompt,
  ListPrompts,
  ListResources,
  ListResourceTemplates,
  ReadResource,
  Subscribe,
  Unsubscribe,
  CallTool,
  ListTools,
  GetTask,
  ListTasks,
  GetTaskResult,
  CancelTask,
  Generic,
};

enum class NotificationKind { Cancelled, Progress, Initialized, RootsListChanged, Generic };

struct RequestMessage {
  MessageId id;
  RequestKind kind = RequestKind::Generic;
  std::string method;
  std::optional<nlohmann::json> params;  // absent when the line had none (or null)
};

// An answer to a request. `result` is already encoded JSON: the server builds its results
// with a fixed member order, and a response received from the client is only dropped.
struct ResponseMessage {
  MessageId id;
  std::string result;
};

struct NotificationMessage {
  NotificationKind kind = NotificationKind::Generic;
  std::string method;
  std::optional<nlohmann::json> params;
};

struct ErrorMessage {
  std::optional<MessageId> id;
  ErrorObject error;
};

using WireMessage =
    std::variant<RequestMessage, ResponseMessage, NotificationMessage, ErrorMessage>;

// Nesting deeper than this is refused as a parse error, so that no recursive walk over a
// decoded value can run out of stack.
inline constexpr std::size_t kMaxNestingDepth = 128;

// The exact line written for an undecodable input line (without its line feed).
inline constexpr std::string_view kParseErrorLine =
    R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})";

// The outcome of decoding one input line.
struct IgnoredLine {
  bool log_trace = false;  // dropped by the non-MCP compatibility branch, worth a TRACE line
  std::string method;
};
struct ParseFailure {
  std::string error;  // the JSON reader's description, or the no-kind text
};
using LineOutcome = std::variant<WireMessage, IgnoredLine, ParseFailure>;

// Decodes one line, without its line terminator: skips a leading byte-order mark, tries the
// kinds request, response, notification, error in this order, and applies the ignore rule to
// JSON objects with a string `method` that fit no kind.
LineOutcome decode_line(std::string_view line);

// The id of a request, response or error: an integer within the signed 64-bit range or a
// text. Every other value (null, boolean, fraction, exponent, array, object) is refused.
std::optional<MessageId> message_id_from_json(const nlohmann::json& value);

// About how many bytes of memory a decoded message holds: its JSON values with their
// containers and text. A line of many small values holds several times its length.
std::size_t held_bytes(const WireMessage& message);

// The message as one compact JSON text without a line feed, members in declared order and
// generic objects with their keys in ascending byte order.
std::string encode_message(const WireMessage& message);

void write_message_id(JsonWriter& writer, const MessageId& id);
// The id as it appears on the wire: 7 or "abc".
std::string render_message_id(const MessageId& id);

// Parses JSON text without throwing, refusing nesting deeper than kMaxNestingDepth.
Result<nlohmann::json> parse_json(std::string_view text);

}  // namespace lirk_mcp::mcp
