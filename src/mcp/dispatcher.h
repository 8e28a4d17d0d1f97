#pragma once
// The answers to requests: fixed answers for the protocol's housekeeping methods, the server
// information for "initialize", the tool catalogue for "tools/list" and the tool call for
// "tools/call", with the JSON shape of tool descriptors and tool results.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancellation.h"
#include "mcp/server_handler.h"
#include "mcp/wire_message.h"

namespace lirk_mcp::mcp {

// The protocol version this server speaks, and the versions it accepts from a client.
inline constexpr std::string_view kServerProtocolVersion = "2025-11-25";
inline constexpr std::string_view kKnownProtocolVersions[] = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};

// Which protocol era a request belongs to: the handshake-based one, or the stateless one
// whose requests each carry their protocol version in `params._meta`.
enum class Era { Legacy, Modern };

// What a request task knows about the request it serves.
struct RequestContext {
  MessageId id;
  std::optional<nlohmann::json> meta;  // the `_meta` object of the params, moved out
  CancelToken cancellation;            // fires when the client cancels the request
  Era era = Era::Legacy;
};

// One reply line, encoded whole and ending with its line feed: a result is written straight
// into it, never into a buffer of its own first. `body` is the result or error object inside
// it, for the log.
struct Reply {
  std::string frame;
  bool is_error = false;
  std::size_t body_begin = 0;
  std::size_t body_size = 0;

  std::string_view body() const { return std::string_view(frame).substr(body_begin, body_size); }
};

// Moves the params' `_meta` object out of the request into its context, which is answered in
// `era` (the session knows which era a request belongs to).
RequestContext make_request_context(RequestMessage& request, Era era, CancelToken cancellation);

// True for the requests whose answer may take long ("tools/call"): they run on the worker
// pool. Every other request is answered from fixed data at once.
bool is_tool_call(const RequestMessage& request);

// The reply to a request. Only "tools/call" reaches the server's tools. A stateless request
// is answered in its own era: its envelope is checked first, and a result carries the
// stateless members. Any thread.
Reply dispatch_request(ServerHandler& server, RequestMessage request, RequestContext context);

// The error reply to the request `id`, without data.
Reply error_reply(const MessageId& id, ErrorObject error);

// Effects of a notification on the dispatcher's side: "notifications/initialized" logs
// "client initialized"; the rest do nothing more.
void dispatch_notification(const NotificationMessage& notification);

// {"protocolVersion":...,"capabilities":{"tools":{}},"serverInfo":{...},"instructions":...}
std::string initialize_result(const ServerInfo& info, std::string_view protocol_version);

// The client's version when this server knows it, else the server's own.
std::string_view negotiate_protocol_version(std::string_view requested);

}  // namespace lirk_mcp::mcp
