#pragma once
// The server object the MCP session layer calls for every request: it owns the open
// database behind one lock, follows the app's active profile when the database path came
// from the profile registry, and runs the tools. Every tool reads through one path that
// switches the store when the profile changed, refuses unreadable schemas, and throws away a
// result read from a profile that stopped being active during the read.

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/cancellation.h"
#include "base/error.h"
#include "base/guarded.h"
#include "mcp/server_handler.h"
#include "store/read_store.h"

namespace lirk_mcp::server {

// What the client receives for every failure of the shared read path.
inline constexpr std::string_view kGenericFailure = "The request could not be completed.";

// The current database. In following mode `active_path` names the file `store` was opened
// from; both are replaced together, under the lock. `logged_refusal` is the last refusal
// logged, so that each refusal is logged once, when it starts or changes.
struct StoreState {
  std::optional<std::filesystem::path> active_path;
  store::ReadStore store;
  std::optional<std::string> logged_refusal;
};

// Finds the active profile's database path. Called from any worker thread, without state.
using Resolver = std::function<Result<std::filesystem::path>()>;

// The resolver that reads the app's profile registry below `home`, the home directory
// resolved once at start-up.
Resolver registry_resolver(std::filesystem::path home);

class LirkServer;
class DeferredLog;

// One tool of the catalogue: what "tools/list" shows, and the handler that decodes the
// arguments and runs the tool.
struct ToolEntry {
  using Handler = mcp::CallToolResult (*)(LirkServer& server, const mcp::ToolCallContext& call);
  mcp::ToolDescriptor descriptor;
  Handler handler = nullptr;
};

// The tools in registration order (the table in server/catalogue.cc). Built once; never
// changes afterwards.
using ToolCatalogue = std::vector<ToolEntry>;

// The refusal of a database whose schema this reader cannot serve: a finished tool error
// result with the user sentence for DatabaseOlder, NotInitialized and ReaderTooOld, the
// generic failure for Unreadable; nothing for Ready and Unversioned.
std::optional<mcp::CallToolResult> schema_gate(store::SchemaStatus status);

class LirkServer final : public mcp::ServerHandler {
 public:
  // Fixed mode: serves `store` for the whole session and never reads the registry.
  explicit LirkServer(store::ReadStore store);

  // Following mode: `path` is the database path resolved at start-up, from which `store`
  // was opened; every tool call asks `resolver` (registry_resolver) again.
  static LirkServer following_active_profile(std::filesystem::path path, store::ReadStore store,
                                             Resolver resolver);

  // The catalogue entries, in the order they are registered (server/catalogue.cc).
  static ToolCatalogue tool_catalogue();

  mcp::ServerInfo server_info() const override;
  std::vector<mcp::ToolDescriptor> list_tools() const override;
  std::optional<mcp::ToolIndex> find_tool(std::string_view name) const override;
  mcp::CallToolResult call_tool(mcp::ToolIndex tool, const mcp::ToolCallContext& context) override;

  // The read path every tool handler enters once, after its argument checks, with its call's
  // context. Resolves the active profile (following mode), takes the state lock, switches the
  // store when the profile changed, reopens it when its schema was refused or the file at its
  // path is another file now, passes the schema gate, runs `operation` on the store within
  // the store's time budget and until the call's cancellation fires (a call cancelled before
  // it reads does not read), re-resolves the profile and discards the outcome when it
  // changed, then releases the lock. Returns the value, or the finished tool error result
  // (the gate's sentence or kGenericFailure); the details of each failure go to the log under
  // the call's tool name. `operation` runs with the lock held and returns Result<T>; the
  // caller encodes the value after the lock is released. Any number of worker threads may be
  // in here at once; the lock serialises their reads.
  template <typename T, typename Read>
  std::variant<T, mcp::CallToolResult> read_path(const mcp::ToolCallContext& call,
                                                 Read&& operation) {
    std::optional<T> value;
    std::optional<mcp::CallToolResult> refusal =
        read_locked(call.name, call.cancellation, [&](store::ReadStore& store) -> Status {
          Result<T> outcome = operation(store);
          if (!outcome) return std::move(outcome).error();
          value.emplace(std::move(outcome).value());
          return {};
        });
    if (refusal) return std::move(*refusal);
    return std::move(*value);
  }

 private:
  LirkServer(std::optional<std::filesystem::path> active_path, store::ReadStore store,
             std::optional<Resolver> resolver);

  // The read path without its value type: runs `read` under the lock and returns nothing
  // when its outcome may be used, or the tool result that ends the call. A call whose
  // cancellation fired before it reads does not read; one that fires during the read stops it.
  std::optional<mcp::CallToolResult> read_locked(
      std::string_view tool, const CancelToken& cancellation,
      const std::function<Status(store::ReadStore&)>& read);

  // The steps of the locked part; each returns the result that ends the call, or nothing to go
  // on. Makes the store the active profile's and opens it anew when its schema was refused,
  // its file replaced or its connection closed.
  std::optional<mcp::CallToolResult> make_current(
      StoreState& state, std::string_view tool,
      const std::optional<std::filesystem::path>& resolved, DeferredLog& log);
  // Refuses a schema this reader cannot serve.
  std::optional<mcp::CallToolResult> gate(StoreState& state, DeferredLog& log);
  // Reads within the store's budget until `cancellation` fires, then revalidates the profile.
  std::optional<mcp::CallToolResult> read_current(
      StoreState& state, std::string_view tool,
      const std::function<Status(store::ReadStore&)>& read, const CancelToken& cancellation,
      DeferredLog& log);

  std::shared_ptr<Guarded<StoreState>> state_;
  std::optional<Resolver> resolver_;  // present only in following mode
  ToolCatalogue catalogue_;
};

// Runs one MCP session on standard input and output with `server` until the client ends it.
// Success for whatever reason the session ended; the handshake's failure otherwise. The
// session shares ownership of the server, so a tool call still running after the drain
// never outlives it.
Status serve_server(std::shared_ptr<LirkServer> server);

}  // namespace lirk_mcp::server
