#include "mcp/modern_era.h"

#include <algorithm>
#include <string>

#include "mcp/dispatcher.h"

namespace lirk_mcp::mcp {
namespace {

bool carries_protocol_version(const std::optional<nlohmann::json>& params) {
  if (!params || !params->is_object()) return false;
  const auto meta = params->find("_meta");
  return meta != params->end() && meta->is_object() && meta->contains(kProtocolVersionKey);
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

bool is_modern_request(const RequestMessage& request) {
  return carries_protocol_version(request.params);
}

bool is_modern_notification(const NotificationMessage& notification) {
  return carries_protocol_version(notification.params);
}

std::optional<ErrorObject> envelope_error(const std::optional<nlohmann::json>& meta) {
  if (!meta || !meta->is_object()) return missing_protocol_version();
  const nlohmann::json* envelope = &*meta;
  const nlohmann::json* version = member(*envelope, kProtocolVersionKey);
  if (version == nullptr) return missing_protocol_version();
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
  if (requested != kModernProtocolVersion) return unsupported_version(requested);
  return std::nullopt;
}

ErrorObject missing_protocol_version() { return missing_member(kProtocolVersionKey); }

void write_supported_versions(JsonWriter& writer) {
  writer.begin_array();
  writer.string(kModernProtocolVersion);
  for (auto known = std::rbegin(kKnownProtocolVersions); known != std::rend(kKnownProtocolVersions);
       ++known) {
    if (*known != kModernProtocolVersion) writer.string(*known);
  }
  writer.end_array();
}

}  // namespace lirk_mcp::mcp
