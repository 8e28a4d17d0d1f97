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

#include "base/error.h"
#include "base/uuid.h"
#include "dto/records.h"
#include "store/sqlite.h"
#include "summarize/summary_context.h"

namespace lirk_mcp::store {

// The schema version this reader is built for.
inline constexpr std::int64_t kReaderSchemaVersion = 13;

enum class SchemaStatus { Ready, Unversioned, DatabaseOlder, NotInitialized, ReaderTooOld };

// Whether a store of this status is read (Ready and Unversioned are read alike).
constexpr bool is_servable(SchemaStatus status) {
  return status == SchemaStatus::Ready || status == SchemaStatus::Unversioned;
}

// How long one store operation may run: a hostile or damaged database (a runaway recursive
// view, a pathological search) must not hold the store for minutes.
inline constexpr std::chrono::milliseconds kOperationBudget{10'000};

struct OpenOptions {
  // The time budget of each operation run within_budget, and of the schema probes at opening.
  std::chrono::milliseconds time_budget = kOperationBudget;
};

// What the people listing learned from one state of the database (see people.cc).
struct PeopleCache;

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

  // Judged once, when the store was opened; a probe that failed counts as NotInitialized.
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

  // Runs `operation()` within this store's time budget and returns what it returns: a
  // statement still running once the budget is spent is interrupted, fails, and so does every
  // later statement of the operation. Not reentrant.
  template <typename Operation>
  std::invoke_result_t<Operation> within_budget(Operation&& operation) {
    const BudgetScope scope(*budget_);
    return std::forward<Operation>(operation)();
  }

  // Whether the last operation run within_budget was interrupted because its budget ran out.
  bool budget_spent() const;

  // Every query below fails with SQLite's message on a database error, or with a
  // column-type error naming the column when a stored value is not of the expected kind;
  // no operation ever returns part of its result.

  // Newest first; without a status, conversations still "capturing" are left out.
  Result<std::vector<dto::ConversationSummary>> list_conversations(
      std::int64_t limit, std::optional<std::string_view> status);

  // `query` is trimmed, non-empty and at most 200 characters; `limit` is 1 to 100.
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
  struct Budget;  // the deadline the connection's progress handler checks
  class BudgetScope {
   public:
    explicit BudgetScope(Budget& budget);
    ~BudgetScope();
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;

   private:
    Budget& budget_;
  };
  struct FileIdentity {
    dev_t device;
    ino_t inode;
  };

  ReadStore();

  // The connection goes first, on moving and (explicitly) on destruction: its progress
  // handler points at budget_.
  Connection connection_;
  std::unique_ptr<Budget> budget_;
  SchemaStatus status_ = SchemaStatus::NotInitialized;
  std::string schema_reason_;
  std::filesystem::path path_;
  OpenOptions options_;
  std::string file_name_;                      // path_ as a file system name (a URI's file part)
  std::optional<FileIdentity> identity_;       // of the file found there before opening
  bool exact_snippet_ = false;                 // lirk_snippet is registered on the connection
  std::shared_ptr<PeopleCache> people_cache_;  // made by the first people listing
};

}  // namespace lirk_mcp::store
