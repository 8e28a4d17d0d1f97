#include "server/lirk_server.h"

#include <string>

#include "base/log.h"
#include "base/text.h"
#include "health/schema_messages.h"
#include "location/default_path.h"
#include "server/catalogue.h"

namespace lirk_mcp::server {
namespace {

spdlog::logger& logger() { return log::get(log::kServerTarget); }

mcp::CallToolResult generic_failure() {
  return mcp::CallToolResult::failure(std::string(kGenericFailure));
}

std::string display_path(const std::filesystem::path& path) { return to_valid_utf8(path.string()); }

}  // namespace

std::optional<mcp::CallToolResult> schema_gate(store::SchemaStatus status) {
  const std::optional<health::SchemaRefusal> refusal = health::schema_refusal(status);
  if (!refusal) return std::nullopt;
  return mcp::CallToolResult::failure(std::string(refusal->message));
}

LirkServer::LirkServer(store::ReadStore store)
    : LirkServer(std::nullopt, std::move(store), std::nullopt) {}

LirkServer::LirkServer(std::optional<std::filesystem::path> active_path, store::ReadStore store,
                       std::optional<Resolver> resolver)
    : state_(std::make_shared<Guarded<StoreState>>(
          StoreState{std::move(active_path), std::move(store)})),
      resolver_(std::move(resolver)),
      tool_router_(tool_router()) {}

LirkServer LirkServer::following_active_profile(std::filesystem::path path,
                                                store::ReadStore store) {
  return following_active_profile(std::move(path), std::move(store), &location::default_path);
}

LirkServer LirkServer::following_active_profile(std::filesystem::path path, store::ReadStore store,
                                                Resolver resolver) {
  return LirkServer(std::move(path), std::move(store), std::move(resolver));
}

mcp::ServerInfo LirkServer::server_info() const { return lirk_server_info(); }

std::vector<mcp::ToolDescriptor> LirkServer::list_tools() const {
  std::vector<mcp::ToolDescriptor> tools;
  tools.reserve(tool_router_.size());
  for (const ToolEntry& entry : tool_router_) tools.push_back(entry.descriptor);
  return tools;
}

std::optional<mcp::ToolDescriptor> LirkServer::get_tool(std::string_view name) const {
  for (const ToolEntry& entry : tool_router_) {
    if (entry.descriptor.name == name) return entry.descriptor;
  }
  return std::nullopt;
}

std::variant<mcp::CallToolResult, mcp::ErrorObject> LirkServer::call_tool(
    const mcp::ToolCallContext& context) {
  for (const ToolEntry& entry : tool_router_) {
    if (entry.descriptor.name == context.name) return entry.handler(*this, context.arguments);
  }
  return mcp::ErrorObject{mcp::kInvalidParams, "tool not found", std::nullopt};
}

std::optional<mcp::CallToolResult> LirkServer::read_locked(
    std::string_view tool, const std::function<Status(store::ReadStore&)>& read) {
  // Ask the registry before taking the lock, so that concurrent calls read it in parallel.
  std::optional<std::filesystem::path> resolved;
  if (resolver_) {
    Result<std::filesystem::path> path = (*resolver_)();
    if (!path) {
      logger().error("{} could not resolve the active profile: {}", tool, path.error().chain());
      return generic_failure();
    }
    resolved = std::move(*path);
  }

  // What happened under the lock; logged once the lock is released.
  enum class Ending { Read, OpenFailed, Refused, RevalidationFailed, Discarded, ReadFailed };
  struct Outcome {
    Ending ending = Ending::Read;
    std::optional<Error> error;
    std::optional<mcp::CallToolResult> refusal;
    std::optional<std::filesystem::path> switched_to;
  };

  Outcome outcome = state_->with_lock([&](StoreState& state) {
    Outcome locked;
    if (resolved && state.active_path != resolved) {
      Result<store::ReadStore> opened = store::ReadStore::open(*resolved);
      if (!opened) {
        // The old profile's store stays in place; a later call may succeed.
        locked.ending = Ending::OpenFailed;
        locked.error = std::move(opened).error();
        return locked;
      }
      // Assigning the store closes the old connection.
      state.store = std::move(*opened);
      state.active_path = resolved;
      locked.switched_to = resolved;
    }
    if ((locked.refusal = schema_gate(state.store.schema_status()))) {
      locked.ending = Ending::Refused;
      return locked;
    }
    Status read_status = read(state.store);
    if (resolver_) {
      // Data read from a profile that stopped being active must never reach the client.
      Result<std::filesystem::path> again = (*resolver_)();
      if (!again) {
        locked.ending = Ending::RevalidationFailed;
        locked.error = std::move(again).error();
        return locked;
      }
      if (state.active_path != *again) {
        locked.ending = Ending::Discarded;
        return locked;
      }
    }
    if (!read_status) {
      locked.ending = Ending::ReadFailed;
      locked.error = std::move(read_status).error();
    }
    return locked;
  });

  if (outcome.switched_to) {
    logger().info("Lirk MCP active profile changed: {}", display_path(*outcome.switched_to));
  }
  switch (outcome.ending) {
    case Ending::Read:
      return std::nullopt;
    case Ending::Refused:
      return std::move(outcome.refusal);
    case Ending::OpenFailed:
      logger().error("{} could not resolve the active profile: {}", tool, outcome.error->chain());
      break;
    case Ending::RevalidationFailed:
      logger().error("{} could not revalidate the active profile after reading: {}", tool,
                     outcome.error->chain());
      break;
    case Ending::Discarded:
      logger().warn("{} discarded a result because the active Lirk profile changed during the read",
                    tool);
      break;
    case Ending::ReadFailed:
      logger().error("{} failed: {}", tool, outcome.error->message());
      break;
  }
  return generic_failure();
}

}  // namespace lirk_mcp::server
