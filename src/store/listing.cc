// Conversation listing and full-text search.

#include <memory>
#include <string>
#include <vector>

#include "search/engine.h"
#include "store/queries.h"
#include "store/read_store.h"

namespace lirk_mcp::store {
namespace {

// Binds kCapturing at ?1, so conversations still being recorded are left out; rows with a NULL
// status drop out as well, because NULL <> x is never true in SQL.
constexpr const char* kListAllSql =
    "SELECT id, title, date, duration, status, detectedLanguage FROM lirk WHERE status <> ?1 "
    "ORDER BY date DESC LIMIT ?2";
constexpr const char* kListByStatusSql =
    "SELECT id, title, date, duration, status, detectedLanguage FROM lirk WHERE status = ?1 "
    "ORDER BY date DESC LIMIT ?2";

}  // namespace

Result<std::vector<dto::ConversationSummary>> ReadStore::list_conversations(
    std::int64_t limit, std::optional<std::string_view> status) {
  Result<Statement> statement =
      Statement::prepare(connection_.get(), status ? kListByStatusSql : kListAllSql);
  if (!statement) return std::move(statement).error();
  // Both statements read parameter 1: the requested status for kListByStatusSql, or the status to
  // exclude for kListAllSql.
  if (Status bound = statement->bind_text(1, status.value_or(kCapturing)); !bound) {
    return std::move(bound).error();
  }
  if (Status bound = statement->bind_integer(2, limit); !bound) return std::move(bound).error();
  std::vector<dto::ConversationSummary> conversations;
  SummaryReader reader;
  while (true) {
    Result<bool> row = statement->step();
    if (!row) return std::move(row).error();
    // The loop ends when step reports no further row; an error in stepping or in reading any one
    // row fails the whole list instead of skipping that row.
    if (!*row) break;
    Result<dto::ConversationSummary> conversation = reader.read(*statement);
    if (!conversation) return std::move(conversation).error();
    conversations.push_back(std::move(conversation).value());
  }
  return conversations;
}

Result<std::vector<dto::SearchHit>> ReadStore::search_transcripts(std::string_view query,
                                                                  std::int64_t limit) {
  // Made by the first search, not when the store opens: a store that is never searched never
  // registers the search's functions or makes its word lists.
  if (!search_) search_ = std::make_unique<search::Engine>(connection_.get());
  return search_->search(query, limit);
}

}  // namespace lirk_mcp::store
