#pragma once
// The program's only access to the Lirk app's SQLite database: one read-only connection,
// the schema status judged when it was opened, and every query the tools and the health
// check run. Never writes, never creates, never changes a setting. Never logs.
//
// A ReadStore is not thread-safe (the connection is opened without SQLite's mutex): its
// owner serialises all use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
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

class ReadStore {
 public:
  // Opens the database read-only (URI names allowed, no mutex, extended result codes,
  // busy timeout 5000 ms) and judges its schema. Fails with the context
  // "opening Lirk database read-only at {path}" when no connection can be made; succeeds
  // whatever the schema status. A missing file is never created.
  static Result<ReadStore> open(const std::filesystem::path& path);

  // Judged once, when the store was opened; a probe that failed counts as NotInitialized.
  SchemaStatus schema_status() const { return status_; }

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
  ReadStore(Connection connection, SchemaStatus status, bool exact_snippet)
      : connection_(std::move(connection)), status_(status), exact_snippet_(exact_snippet) {}

  Connection connection_;
  SchemaStatus status_;
  bool exact_snippet_;  // lirk_snippet is registered on the connection
};

}  // namespace lirk_mcp::store
