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
// Errors can quote bytes that are not text (a registry's JSON fault, a path below HOME); log
// lines stay valid text.
std::string display_error(const Error& error) { return to_valid_utf8(error.chain()); }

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

Status LirkServer::lock_store(const std::function<void(StoreState&)>& locked,
                              std::chrono::steady_clock::duration* held) {
  // Ask the registry before taking the lock, so that concurrent calls read it in parallel.
  std::optional<std::filesystem::path> resolved;
  if (resolver_) {
    Result<std::filesystem::path> path = (*resolver_)();
    if (!path) return std::move(path).error();
    resolved = std::move(*path);
  }

  std::optional<std::filesystem::path> switched_to;
  Status status = state_->with_lock([&](StoreState& state) -> Status {
    struct HoldTimer {
      std::chrono::steady_clock::duration* held;
      std::chrono::steady_clock::time_point acquired;
      ~HoldTimer() {
        if (held != nullptr) *held = std::chrono::steady_clock::now() - acquired;
      }
    } timer{held, held != nullptr ? std::chrono::steady_clock::now()
                                  : std::chrono::steady_clock::time_point()};
    // Compared under the lock: two calls that both see a new profile open it only once.
    if (resolved && state.active_path != resolved) {
      Result<store::ReadStore> opened = store::ReadStore::open(*resolved);
      // On failure the old profile's store stays in place; a later call may succeed.
      if (!opened) return std::move(opened).error();
      // Assigning the store closes the old connection.
      state.store = std::move(*opened);
      state.active_path = resolved;
      switched_to = resolved;
    }
    locked(state);
    return {};
  });
  if (switched_to) {
    logger().info("Lirk MCP active profile changed: {}", display_path(*switched_to));
  }
  return status;
}

std::optional<mcp::CallToolResult> LirkServer::read_locked(
    std::string_view tool, const std::function<Status(store::ReadStore&)>& read) {
  // How the locked part ended; logged once the lock is released.
  enum class Ending { Read, Refused, RevalidationFailed, Discarded, ReadFailed };
  Ending ending = Ending::Read;
  std::optional<Error> error;
  std::optional<mcp::CallToolResult> refusal;

  // How long one call holds the store lock (every other call waits that long) is worth
  // watching; it is measured only when the debug line is wanted.
  std::chrono::steady_clock::duration held{};
  const bool time_hold = logger().should_log(spdlog::level::debug);
  const auto read_under_lock = [&](StoreState& state) {
    if ((refusal = schema_gate(state.store.schema_status()))) {
      ending = Ending::Refused;
      return;
    }
    Status read_status = read(state.store);
    if (resolver_) {
      // Data read from a profile that stopped being active must never reach the client.
      Result<std::filesystem::path> again = (*resolver_)();
      if (!again) {
        ending = Ending::RevalidationFailed;
        error = std::move(again).error();
        return;
      }
      if (state.active_path != *again) {
        // The next call's lock_store switches the store.
        ending = Ending::Discarded;
        return;
      }
    }
    if (!read_status) {
      ending = Ending::ReadFailed;
      error = std::move(read_status).error();
    }
  };
  Status locked = lock_store(read_under_lock, time_hold ? &held : nullptr);
  if (time_hold) {
    logger().debug("store lock held {} µs by {}",
                   std::chrono::duration_cast<std::chrono::microseconds>(held).count(), tool);
  }

  if (!locked) {
    logger().error("{} could not resolve the active profile: {}", tool,
                   display_error(locked.error()));
    return generic_failure();
  }
  switch (ending) {
    case Ending::Read:
      return std::nullopt;
    case Ending::Refused:
      return refusal;
    case Ending::RevalidationFailed:
      logger().error("{} could not revalidate the active profile after reading: {}", tool,
                     display_error(*error));
      break;
    case Ending::Discarded:
      logger().warn("{} discarded a result because the active Lirk profile changed during the read",
                    tool);
      break;
    case Ending::ReadFailed:
      logger().error("{} failed: {}", tool, to_valid_utf8(error->message()));
      break;
  }
  return generic_failure();
}

}  // namespace lirk_mcp::server
