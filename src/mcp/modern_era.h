#pragma once
// The stateless protocol revision beside the handshake-based one: which era a request belongs
// to, and the envelope that every request of the stateless era carries in `params._meta`
// instead of a handshake.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json_writer.h"
#include "mcp/server_handler.h"
#include "mcp/wire_message.h"

namespace lirk_mcp::mcp {

// The one stateless revision this server speaks.
inline constexpr std::string_view kModernProtocolVersion = "2026-07-28";

inline constexpr std::string_view kProtocolVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kClientCapabilitiesKey =
    "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kServerInfoKey = "io.modelcontextprotocol/serverInfo";

inline constexpr std::string_view kDiscoverMethod = "server/discover";

// How long a client may reuse a "server/discover" or "tools/list" answer. Both come from
// data compiled into the binary and never change while it runs; a new version means a new
// process, which a client starts afresh. A day is also the longest that the reference
// client keeps any answer.
inline constexpr std::int64_t kCacheTtlMs = 24 * 60 * 60 * 1000;

// True when the request carries the stateless envelope: `params._meta` has the
// protocol-version member. A `_meta` alone does not count: handshake-era requests carry
// `_meta.progressToken`.
bool is_modern_request(const RequestMessage& request);
// The same for a notification, which a stateless client may send with the same envelope.
bool is_modern_notification(const NotificationMessage& notification);

// The error answering a stateless request whose envelope `meta` (its `_meta` object) is
// malformed (-32602, naming the member) or asks for a revision this server does not speak
// (-32022); nothing when it is sound.
std::optional<ErrorObject> envelope_error(const std::optional<nlohmann::json>& meta);

// The -32602 error for a request without the protocol-version member, where only stateless
// requests are served.
ErrorObject missing_protocol_version();

// ["2026-07-28","2025-11-25",...]: the stateless revision first, then the versions that
// "initialize" negotiates, newest first.
void write_supported_versions(JsonWriter& writer);

}  // namespace lirk_mcp::mcp
