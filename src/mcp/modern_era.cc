/*
 * Sorts requests and notifications into the stateless era or the handshake era by what
 * `params._meta` holds. It also builds the errors that answer a stateless request whose envelope
 * is missing, ill-typed or names another revision. meta_of is the lookup shared by the era tests.
 * envelope_error is given the `_meta` object itself and checks its members in a fixed order, so
 * only the first problem is reported.
 */
#include "mcp/modern_era.h"

#include <algorithm>
#include <string>

#include "mcp/dispatcher.h"

namespace lirk_mcp::mcp {
namespace {

// The params' `_meta` object, or nothing.
const nlohmann::json* meta_of(const std::optional<nlohmann::json>& params) {
  // Absent params, params that are not an object, and a `_meta` that is not an object all count as
  // carrying no envelope.
  if (!params || !params->is_object()) return nullptr;
  const auto meta = params->find("_meta");
  return meta != params->end() && meta->is_object() ? &*meta : nullptr;
}

bool has_envelope_member(const std::optional<nlohmann::json>& params) {
  const nlohmann::json* meta = meta_of(params);
  if (meta == nullptr) return false;
  // One key with the prefix is enough; its value is not examined.
  return std::any_of(meta->items().begin(), meta->items().end(),
                     [](const auto& item) { return item.key().starts_with(kEnvelopePrefix); });
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

ErrorObject invalid_envelope(std::string text) {
  return ErrorObject{kInvalidParams, std::move(text), std::nullopt};
}

ErrorObject missing_member(std::string_view key) {
  return invalid_envelope("Invalid params: _meta is missing the member \"" + std::string(key) +
                          "\"");
}

// The error's data lists the supported versions and echoes the request's, e.g.
// {"supported":["2026-07-28"],"requested":"2027-01-01"} for a request naming 2027-01-01.
ErrorObject unsupported_version(const std::string& requested) {
  std::string data;
  JsonWriter writer(data);
  writer.begin_object();
  writer.key("supported");
  write_supported_versions(writer);
  writer.key("requested");
  writer.string(requested);
  writer.end_object();
  return ErrorObject{kUnsupportedProtocolVersion, "Unsupported protocol version: " + requested,
                     std::move(data)};
}

}  // namespace

bool carries_protocol_version(const RequestMessage& request) {
  const nlohmann::json* meta = meta_of(request.params);
  return meta != nullptr && meta->contains(kProtocolVersionKey);
}

bool meant_for_stateless_era(const RequestMessage& request) {
  // "server/discover" counts even with no params at all.
  return request.method == kDiscoverMethod || has_envelope_member(request.params);
}

bool meant_for_stateless_era(const NotificationMessage& notification) {
  return has_envelope_member(notification.params);
}

std::optional<ErrorObject> envelope_error(const std::optional<nlohmann::json>& meta) {
  // A missing or non-object `_meta` gets the same answer as an object that lacks the version
  // member.
  if (!meta || !meta->is_object()) return missing_protocol_version();
  const nlohmann::json* envelope = &*meta;
  const nlohmann::json* version = member(*envelope, kProtocolVersionKey);
  if (version == nullptr) return missing_protocol_version();
  // Checks run in order: the version present, the version a string, capabilities present,
  // capabilities an object, and only then the version's value, so a wrong version with
  // capabilities missing is reported as the missing member.
  if (!version->is_string()) {
    return invalid_envelope("Invalid params: _meta member \"" + std::string(kProtocolVersionKey) +
                            "\" must be a string");
  }
  const nlohmann::json* capabilities = member(*envelope, kClientCapabilitiesKey);
  if (capabilities == nullptr) return missing_member(kClientCapabilitiesKey);
  if (!capabilities->is_object()) {
    return invalid_envelope("Invalid params: _meta member \"" +
                            std::string(kClientCapabilitiesKey) + "\" must be an object");
  }
  const std::string& requested = version->get_ref<const std::string&>();
  // Only an exact match passes; a handshake-era version such as "2025-11-25" also gets -32022.
  if (requested != kModernProtocolVersion) return unsupported_version(requested);
  return std::nullopt;
}

ErrorObject missing_protocol_version() { return missing_member(kProtocolVersionKey); }

void write_supported_versions(JsonWriter& writer) {
  writer.begin_array();
  writer.string(kModernProtocolVersion);
  writer.end_array();
}

}  // namespace lirk_mcp::mcp
