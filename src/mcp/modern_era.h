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

// The prefix of the envelope's member names in `params._meta`.
inline constexpr std::string_view kEnvelopePrefix = "io.modelcontextprotocol/";

// True when `params._meta` has the protocol-version member. Inside a running handshake session
// only this switches a request to the stateless era: a handshake-era request may carry other
// members under the envelope's prefix (a related task, say), and `_meta.progressToken`.
bool carries_protocol_version(const RequestMessage& request);

// True when a request is meant for the stateless era: "server/discover", or a `_meta` object
// with any member under the envelope's prefix. Outside a handshake session such a request is
// answered in that era even when its envelope is incomplete, so that a malformed stateless
// request gets its -32602 rather than the handshake rule's end of the process.
bool meant_for_stateless_era(const RequestMessage& request);
// The same for a notification, which a stateless client may send with the same envelope.
bool meant_for_stateless_era(const NotificationMessage& notification);

// The error answering a stateless request whose envelope `meta` (its `_meta` object) is
// malformed (-32602, naming the member) or asks for a revision this server does not speak
// (-32022); nothing when it is sound.
std::optional<ErrorObject> envelope_error(const std::optional<nlohmann::json>& meta);

// The -32602 error for a request without the protocol-version member, where only stateless
// requests are served.
ErrorObject missing_protocol_version();

// ["2026-07-28"]: the versions a request's envelope can carry, which is what a client picks
// from when it retries. The handshake era's versions are not listed: a client that wants
// that era sends "initialize", which negotiates them itself.
void write_supported_versions(JsonWriter& writer);

}  // namespace lirk_mcp::mcp
