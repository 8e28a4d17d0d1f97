#include "server/lirk_server.h"

#include <chrono>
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

// How long each call holds the store lock, which is how long every other call waits: the
// benchmark reads it from the debug line "store lock held {µs} µs by {tool}". Nothing is
// measured unless debug logging is on; the line is written once the lock is released.
class LockHoldLog {
 public:
  explicit LockHoldLog(std::string_view tool)
      : tool_(tool), wanted_(logger().should_log(spdlog::level::debug)) {}
  ~LockHoldLog() {
    if (!wanted_) return;
    logger().debug("store lock held {} µs by {}",
                   std::chrono::duration_cast<std::chrono::microseconds>(held_).count(), tool_);
  }
  LockHoldLog(const LockHoldLog&) = delete;
  LockHoldLog& operator=(const LockHoldLog&) = delete;

  // One hold of the lock, from its creation (just after the lock is taken) to its end.
  class Hold {
   public:
    explicit Hold(LockHoldLog& log)
        : log_(log),
          taken_(log.wanted_ ? std::chrono::steady_clock::now()
                             : std::chrono::steady_clock::time_point()) {}
    ~Hold() {
      if (log_.wanted_) log_.held_ = std::chrono::steady_clock::now() - taken_;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    LockHoldLog& log_;
    std::chrono::steady_clock::time_point taken_;
  };
  Hold hold() { return Hold(*this); }

 private:
  std::string_view tool_;
  bool wanted_;
  std::chrono::steady_clock::duration held_{};
};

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
          StoreState{std::move(active_path), std::move(store), std::nullopt})),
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

std::optional<mcp::ToolIndex> LirkServer::find_tool(std::string_view name) const {
  for (std::size_t i = 0; i < tool_router_.size(); ++i) {
    if (tool_router_[i].descriptor.name == name) return i;
  }
  return std::nullopt;
}

mcp::CallToolResult LirkServer::call_tool(mcp::ToolIndex tool,
                                          const mcp::ToolCallContext& context) {
  return tool_router_.at(tool).handler(*this, context.arguments);
}

std::optional<mcp::CallToolResult> LirkServer::read_locked(
    std::string_view tool, const std::function<Status(store::ReadStore&)>& read) {
  // Ask the registry before taking the lock, so that concurrent calls read it in parallel.
  std::optional<std::filesystem::path> resolved;
  if (resolver_) {
    Result<std::filesystem::path> path = (*resolver_)();
    if (!path) {
      logger().error("{} could not resolve the active profile: {}", tool,
                     display_error(path.error()));
      return generic_failure();
    }
    resolved = std::move(*path);
  }

  // How the locked part ended, and what it found on the way; logged once the lock is released.
  enum class Ending {
    Read,
    NotSwitched,
    NotReopened,
    Refused,
    RevalidationFailed,
    Discarded,
    ReadFailed,
    OutOfTime
  };
  Ending ending = Ending::Read;
  std::optional<Error> error;
  std::optional<mcp::CallToolResult> refusal;
  std::optional<std::filesystem::path> switched_to;
  std::optional<std::filesystem::path> replaced;
  std::optional<std::string> refused_because;
  std::optional<std::filesystem::path> ready_again;
  std::chrono::steady_clock::duration read_time{};

  LockHoldLog hold_log(tool);
  state_->with_lock([&](StoreState& state) {
    const LockHoldLog::Hold hold = hold_log.hold();
    // Compared under the lock: two calls that both see a new profile open it only once.
    if (resolved && state.active_path != resolved) {
      Result<store::ReadStore> opened = store::ReadStore::open(*resolved, state.store.options());
      // On failure the old profile's store stays in place; a later call may succeed.
      if (!opened) {
        ending = Ending::NotSwitched;
        error = std::move(opened).error();
        return;
      }
      // Assigning the store closes the old connection and its prepared statements.
      state.store = std::move(*opened);
      state.active_path = resolved;
      switched_to = resolved;
    } else if (const bool refused = !store::is_servable(state.store.schema_status());
               refused || !state.store.still_at_path()) {
      // A refused schema is judged again on every call (the app may have finished migrating
      // or setting up meanwhile), and a replaced file is opened anew: the old connection
      // would go on reading the file that was replaced.
      Result<store::ReadStore> reopened =
          store::ReadStore::open(state.store.path(), state.store.options());
      if (!reopened) {
        ending = Ending::NotReopened;
        error = std::move(reopened).error();
        return;
      }
      if (!refused) replaced = state.store.path();
      state.store = std::move(*reopened);
    }

    const store::ReadStore& current = state.store;
    if ((refusal = schema_gate(current.schema_status()))) {
      std::string line = "Lirk database at " + display_path(current.path()) +
                         " refused: " + to_valid_utf8(current.schema_reason());
      if (state.logged_refusal != line) {
        refused_because = line;
        state.logged_refusal = std::move(line);
      }
      ending = Ending::Refused;
      return;
    }
    if (state.logged_refusal) {
      ready_again = current.path();
      state.logged_refusal.reset();
    }

    const auto started = std::chrono::steady_clock::now();
    Status read_status = state.store.within_budget([&] { return read(state.store); });
    read_time = std::chrono::steady_clock::now() - started;
    if (resolver_) {
      // Data read from a profile that stopped being active must never reach the client.
      Result<std::filesystem::path> again = (*resolver_)();
      if (!again) {
        ending = Ending::RevalidationFailed;
        error = std::move(again).error();
        return;
      }
      if (state.active_path != *again) {
        // The next call switches the store.
        ending = Ending::Discarded;
        return;
      }
    }
    if (!read_status) {
      ending = state.store.budget_spent() ? Ending::OutOfTime : Ending::ReadFailed;
      error = std::move(read_status).error();
    }
  });

  if (switched_to) {
    logger().info("Lirk MCP active profile changed: {}", display_path(*switched_to));
  }
  if (replaced) {
    logger().info("Lirk database reopened, the file at its path was replaced: {}",
                  display_path(*replaced));
  }
  if (refused_because) logger().warn("{}", *refused_because);
  if (ready_again) logger().info("Lirk database at {} is ready", display_path(*ready_again));
  switch (ending) {
    case Ending::Read:
      return std::nullopt;
    case Ending::Refused:
      return refusal;
    case Ending::NotSwitched:
      logger().error("{} could not resolve the active profile: {}", tool, display_error(*error));
      break;
    case Ending::NotReopened:
      logger().error("{} could not reopen the Lirk database: {}", tool, display_error(*error));
      break;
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
    case Ending::OutOfTime:
      logger().warn("{} was stopped after {} ms: the read ran past its time budget", tool,
                    std::chrono::duration_cast<std::chrono::milliseconds>(read_time).count());
      break;
  }
  return generic_failure();
}

}  // namespace lirk_mcp::server
