#pragma once
// The program's only access to the Lirk app's SQLite database: one read-only connection,
// the schema status judged when it was opened, the file it was opened from, the time budget
// of its operations, and every query the tools and the health check run. Never writes, never
// creates, never changes a setting. Never logs: what its owner may want to log (why a schema
// was refused) it returns as a value.
//
// A ReadStore is not thread-safe (the connection is opened without SQLite's mutex): its
// owner serialises all use.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/cancellation.h"
#include "base/error.h"
#include "base/uuid.h"
#include "dto/records.h"
#include "sqlite/sqlite.h"
#include "summarize/summary_context.h"

namespace lirk_mcp::store {

// The schema version this reader is built for.
inline constexpr std::int64_t kReaderSchemaVersion = 13;

enum class SchemaStatus {
  Ready,
  Unversioned,
  DatabaseOlder,
  NotInitialized,
  ReaderTooOld,
  Unreadable,  // the schema could not be read for a reason that may pass (see schema_status)
};

// Whether a store of this status is read (Ready and Unversioned are read alike).
constexpr bool is_servable(SchemaStatus status) {
  return status == SchemaStatus::Ready || status == SchemaStatus::Unversioned;
}

// How long one store operation may run: a hostile or damaged database (a runaway recursive
// view, a pathological search) must not hold the store for minutes.
inline constexpr std::chrono::milliseconds kOperationBudget{10'000};

// How many SQLite virtual machine steps run between two looks at the clock and at the
// operation's cancellation: a few microseconds of work.
inline constexpr int kProgressSteps = 1000;

// How deep expressions and subqueries may nest in any statement the store's connection
// prepares, the database's own views included. Preparing a statement recurses once per level,
// and a tool call runs on a thread whose stack is sized for this depth; SQLite's own default
// of 1000, which its parser reaches where its stack grows, would take more. The app's schema
// and the store's statements nest a few levels.
inline constexpr int kMaxExpressionDepth = 200;

struct OpenOptions {
  // The time budget of each operation run within_budget, and of the schema probes at opening.
  std::chrono::milliseconds time_budget = kOperationBudget;
  // The progress handler's interval, in virtual machine steps; tests make it tiny so that an
  // interrupt lands at every point of a statement.
  int progress_steps = kProgressSteps;
};

// Makes SQLite's default file layer refuse, on the descriptor it opened, whatever is not a
// regular file: the path is judged before a store opens it, but another file can be renamed
// into its place in between, and opening a FIFO would block until a writer comes. SQLite's
// unix layer keeps one table of system calls for every connection of the process, so this is
// process-wide: the program sets it once at start-up, before any thread runs (tests that
// check it set it in their own process, and their writer connections stay as SQLite made
// them elsewhere). Idempotent.
void open_regular_files_only();

// What the people listing learned from one state of the database (see people.cc).
struct PeopleCache;

}  // namespace lirk_mcp::store

namespace lirk_mcp::search {
class Engine;
}  // namespace lirk_mcp::search

namespace lirk_mcp::store {

class ReadStore {
 public:
  // Opens the database read-only (URI names allowed, no mutex, extended result codes,
  // busy timeout 5000 ms) and judges its schema. Fails with the context
  // "opening Lirk database read-only at {path}" when no connection can be made, or when the
  // path names something that is not a regular file once symlinks are followed (a FIFO would
  // block the open, a device read for ever); succeeds whatever the schema status. A missing
  // file is never created. Statements stay prepared on the connection for its whole life.
  static Result<ReadStore> open(const std::filesystem::path& path, OpenOptions options = {});

  ReadStore(ReadStore&&) noexcept;
  ReadStore& operator=(ReadStore&&) noexcept;
  ~ReadStore();

  // Judged once, when the store was opened. A probe that failed counts as NotInitialized
  // when the file is damaged or is no database, and as Unreadable when something else
  // stopped it (a database locked past the busy timeout, a WAL index that cannot be made on a
  // read-only file system, a hot journal that a reader cannot roll back).
  SchemaStatus schema_status() const { return status_; }

  // Why the schema status is not servable, for the owner's log: the SQLite error of the probe
  // that failed, or what the version record and the tables show. Empty when servable.
  const std::string& schema_reason() const { return schema_reason_; }

  // The path the store was opened from, as it was given, and the options it was opened with.
  const std::filesystem::path& path() const { return path_; }
  const OpenOptions& options() const { return options_; }

  // Whether the path still names the file this store opened: the same device and inode once
  // symlinks are followed. False when it names another file (the app restored or replaced the
  // database) or none at all. One stat(2); true for a name without a file (":memory:").
  bool still_at_path() const;

  // Whether the store holds a connection. False once an operation left a read transaction
  // open that could not be ended: the connection was closed, and the owner opens the store
  // anew. Every query of a closed store fails.
  bool is_open() const { return static_cast<bool>(connection_); }

  // Why the last operation closed the connection, once: for the owner's log. Nothing when it
  // did not.
  std::optional<Error> take_close_reason() { return std::exchange(close_reason_, std::nullopt); }

  // Runs `operation()`, which returns a Status or a Result, within this store's time budget
  // and until `cancellation` fires, and returns what it returns. Once the budget is spent or
  // the cancellation fires, the statement running is interrupted within milliseconds (a timer
  // interrupts even a statement stuck in one long step) and fails, and so does every later
  // statement of the operation: its error is of the kind DeadlineExceeded, or Cancelled. An
  // operation whose cancellation fired before it started does not run and fails as
  // Cancelled. The interrupt reaches this operation only, never one that runs after it.
  // Afterwards, with no budget or interrupt in force, a read transaction left open is rolled
  // back (see is_open). Not reentrant.
  template <typename Operation>
  std::invoke_result_t<Operation> within_budget(Operation&& operation,
                                                const CancelToken& cancellation = {}) {
    OperationScope scope(*this, cancellation);
    if (Status started = scope.started(); !started) return std::move(started).error();
    auto outcome = std::forward<Operation>(operation)();
    return scope.finish(std::move(outcome));
  }

  // Every query below fails with SQLite's message on a database error, or with a
  // column-type error naming the column when a stored value is not of the expected kind;
  // no operation ever returns part of its result.

  // Newest first; without a status, conversations still "capturing" are left out.
  Result<std::vector<dto::ConversationSummary>> list_conversations(
      std::int64_t limit, std::optional<std::string_view> status);

  // `query` is trimmed, non-empty and at most 200 characters; `limit` is 1 to 100. The first
  // search on a connection sets the search engine up on it (search/engine.h).
  Result<std::vector<dto::SearchHit>> search_transcripts(std::string_view query,
                                                         std::int64_t limit);

  // Nothing when no conversation has the id. Runs in one snapshot read.
  Result<std::optional<dto::ConversationDetail>> get_conversation(const Uuid& id);

  // Nothing when the conversation has no summary (or does not exist).
  Result<std::optional<dto::Summary>> get_summary(const Uuid& id);

  // `name_filter` is trimmed, absent when empty, at most 200 characters; `limit` is 1 to 500.
  Result<std::vector<dto::Person>> list_people(std::optional<std::string_view> name_filter,
                                               std::int64_t limit);

  // Nothing when no conversation has the id. Runs in one snapshot read.
  Result<std::optional<summarize::SummaryContext>> summarization_context(const Uuid& id);

 private:
  class Watchdog;  // the deadline, the cancellation and the interrupts of the running operation
  enum class Interruption { None, Deadline, Cancelled };

  // One operation: started on construction, finished on finish() or, failing that, on
  // destruction.
  class OperationScope {
   public:
    OperationScope(ReadStore& store, const CancelToken& cancellation);
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

    // Fails as Cancelled when the operation must not run.
    Status started() const;
    // Ends the operation; a failure caused by an interrupt gets the kind of its cause.
    template <typename Outcome>
    Outcome finish(Outcome outcome) {
      const Interruption why = end();
      if (!outcome && why != Interruption::None) {
        return std::move(outcome).error().with_kind(
            why == Interruption::Cancelled ? ErrorKind::Cancelled : ErrorKind::DeadlineExceeded);
      }
      return outcome;
    }

   private:
    Interruption end();

    ReadStore& store_;
    std::optional<OnCancel> on_cancel_;
    bool cancelled_early_ = false;
    bool ended_ = false;
  };

  struct FileIdentity {
    dev_t device;
    ino_t inode;
  };

  // Rolls back a transaction the operation left open; closes the connection when that fails.
  void settle();
  // The steps of open: the file at path_ (a regular file, or none), then the connection.
  Status find_file();
  Status connect();

  ReadStore();

  // The connection goes first, on moving and (explicitly) on destruction: its progress
  // handler and the watchdog's timer point at watchdog_.
  sqlite::Connection connection_;
  std::unique_ptr<Watchdog> watchdog_;
  std::optional<Error> close_reason_;
  SchemaStatus status_ = SchemaStatus::NotInitialized;
  std::string schema_reason_;
  std::filesystem::path path_;
  OpenOptions options_;
  std::string file_name_;                      // path_ as a file system name (a URI's file part)
  std::optional<FileIdentity> identity_;       // of the file found there before opening
  std::shared_ptr<PeopleCache> people_cache_;  // made by the first people listing
  // Made by the first search; it holds the connection's handle, so it goes when that closes.
  std::unique_ptr<search::Engine> search_;
};

}  // namespace lirk_mcp::store
