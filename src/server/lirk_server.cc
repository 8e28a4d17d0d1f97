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

// The lines a locked read has to log, written once the lock is released so that no call
// waits on another's logging.
class DeferredLog {
 public:
  void info(std::string text) { lines_.emplace_back(spdlog::level::info, std::move(text)); }
  void warn(std::string text) { lines_.emplace_back(spdlog::level::warn, std::move(text)); }
  void error(std::string text) { lines_.emplace_back(spdlog::level::err, std::move(text)); }
  void write() const;

 private:
  std::vector<std::pair<spdlog::level::level_enum, std::string>> lines_;
};

namespace {

void log_read_failure(DeferredLog& log, std::string_view tool, const Error& error,
                      std::chrono::steady_clock::duration read_time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(read_time).count();
  switch (error.kind()) {
    case ErrorKind::DeadlineExceeded:
      log.warn(std::string(tool) + " was stopped after " + std::to_string(ms) +
               " ms: the read ran past its time budget");
      return;
    case ErrorKind::Cancelled:
      log.info(std::string(tool) + " was cancelled; its read was stopped after " +
               std::to_string(ms) + " ms");
      return;
    default:
      log.error(std::string(tool) + " failed: " + to_valid_utf8(error.message()));
      return;
  }
}

mcp::CallToolResult cancelled_before_reading(std::string_view tool) {
  logger().info("{} was cancelled before it read", tool);
  return generic_failure();
}

}  // namespace

void DeferredLog::write() const {
  for (const auto& [level, text] : lines_) logger().log(level, "{}", text);
}

std::optional<mcp::CallToolResult> schema_gate(store::SchemaStatus status) {
  // A schema that could not be read is a failed read, not a refusal with a sentence.
  if (status == store::SchemaStatus::Unreadable) return generic_failure();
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
      catalogue_(tool_catalogue()) {}

Resolver registry_resolver(std::filesystem::path home) {
  return [home = std::move(home)] { return location::default_path(home); };
}

LirkServer LirkServer::following_active_profile(std::filesystem::path path, store::ReadStore store,
                                                Resolver resolver) {
  return LirkServer(std::move(path), std::move(store), std::move(resolver));
}

mcp::ServerInfo LirkServer::server_info() const { return lirk_server_info(); }

std::vector<mcp::ToolDescriptor> LirkServer::list_tools() const {
  std::vector<mcp::ToolDescriptor> tools;
  tools.reserve(catalogue_.size());
  for (const ToolEntry& entry : catalogue_) tools.push_back(entry.descriptor);
  return tools;
}

std::optional<mcp::ToolIndex> LirkServer::find_tool(std::string_view name) const {
  for (std::size_t i = 0; i < catalogue_.size(); ++i) {
    if (catalogue_[i].descriptor.name == name) return i;
  }
  return std::nullopt;
}

mcp::CallToolResult LirkServer::call_tool(mcp::ToolIndex tool,
                                          const mcp::ToolCallContext& context) {
  return catalogue_.at(tool).handler(*this, context);
}

std::optional<mcp::CallToolResult> LirkServer::read_locked(
    std::string_view tool, const CancelToken& cancellation,
    const std::function<Status(store::ReadStore&)>& read) {
  if (cancellation.cancelled()) return cancelled_before_reading(tool);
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

  DeferredLog log;
  LockHoldLog hold_log(tool);
  std::optional<mcp::CallToolResult> ending = state_->with_lock([&](StoreState& state) {
    const LockHoldLog::Hold hold = hold_log.hold();
    // A call cancelled while it waited for the lock never reads.
    if (cancellation.cancelled()) {
      log.info(std::string(tool) + " was cancelled before it read");
      return std::optional(generic_failure());
    }
    if (auto failed = make_current(state, tool, resolved, log)) return failed;
    if (auto refused = gate(state, log)) return refused;
    return read_current(state, tool, read, cancellation, log);
  });
  log.write();
  return ending;
}

std::optional<mcp::CallToolResult> LirkServer::make_current(
    StoreState& state, std::string_view tool, const std::optional<std::filesystem::path>& resolved,
    DeferredLog& log) {
  // Compared under the lock: two calls that both see a new profile open it only once.
  if (resolved && state.active_path != resolved) {
    Result<store::ReadStore> opened = store::ReadStore::open(*resolved, state.store.options());
    // On failure the old profile's store stays in place; a later call may succeed.
    if (!opened) {
      log.error(std::string(tool) +
                " could not resolve the active profile: " + display_error(opened.error()));
      return generic_failure();
    }
    // Assigning the store closes the old connection and its prepared statements.
    state.store = std::move(*opened);
    state.active_path = resolved;
    log.info("Lirk MCP active profile changed: " + display_path(*resolved));
    return std::nullopt;
  }
  // A refused schema is judged again on every call (the app may have finished migrating or
  // setting up meanwhile), and a replaced file is opened anew: the old connection would go on
  // reading the file that was replaced. A store whose connection was closed opens anew too.
  const bool refused = !store::is_servable(state.store.schema_status());
  const bool closed = !state.store.is_open();
  if (!refused && !closed && state.store.still_at_path()) return std::nullopt;
  Result<store::ReadStore> reopened =
      store::ReadStore::open(state.store.path(), state.store.options());
  if (!reopened) {
    log.error(std::string(tool) +
              " could not reopen the Lirk database: " + display_error(reopened.error()));
    return generic_failure();
  }
  if (!refused) {
    log.info(std::string(closed ? "Lirk database reopened after its connection was closed: "
                                : "Lirk database reopened, the file at its path was replaced: ") +
             display_path(state.store.path()));
  }
  state.store = std::move(*reopened);
  return std::nullopt;
}

std::optional<mcp::CallToolResult> LirkServer::gate(StoreState& state, DeferredLog& log) {
  const store::ReadStore& current = state.store;
  if (std::optional<mcp::CallToolResult> refusal = schema_gate(current.schema_status())) {
    std::string line = "Lirk database at " + display_path(current.path()) +
                       " refused: " + to_valid_utf8(current.schema_reason());
    // Each refusal is logged once, when it starts or changes.
    if (state.logged_refusal != line) {
      log.warn(line);
      state.logged_refusal = std::move(line);
    }
    return refusal;
  }
  if (state.logged_refusal) {
    log.info("Lirk database at " + display_path(current.path()) + " is ready");
    state.logged_refusal.reset();
  }
  return std::nullopt;
}

std::optional<mcp::CallToolResult> LirkServer::read_current(
    StoreState& state, std::string_view tool, const std::function<Status(store::ReadStore&)>& read,
    const CancelToken& cancellation, DeferredLog& log) {
  const auto started = std::chrono::steady_clock::now();
  Status read_status = state.store.within_budget([&] { return read(state.store); }, cancellation);
  const auto read_time = std::chrono::steady_clock::now() - started;
  if (std::optional<Error> closed = state.store.take_close_reason()) {
    log.warn(std::string(tool) +
             " left a read open that could not be ended; the Lirk database connection was closed "
             "and is opened anew by the next call: " +
             display_error(*closed));
  }
  if (resolver_ && (read_status || read_status.error().kind() != ErrorKind::Cancelled)) {
    // Data read from a profile that stopped being active must never reach the client.
    Result<std::filesystem::path> again = (*resolver_)();
    if (!again) {
      log.error(std::string(tool) + " could not revalidate the active profile after reading: " +
                display_error(again.error()));
      return generic_failure();
    }
    if (state.active_path != *again) {
      // The next call switches the store.
      log.warn(std::string(tool) +
               " discarded a result because the active Lirk profile changed during the read");
      return generic_failure();
    }
  }
  if (read_status) return std::nullopt;
  log_read_failure(log, tool, read_status.error(), read_time);
  return generic_failure();
}

}  // namespace lirk_mcp::server
