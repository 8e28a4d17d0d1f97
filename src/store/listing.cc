// Conversation listing and full-text search.

#include <string>
#include <vector>

#include "store/conversions.h"
#include "store/expansion.h"
#include "store/queries.h"
#include "store/read_store.h"
#include "store/search.h"

namespace lirk_mcp::store {
namespace {

constexpr const char* kListAllSql =
    "SELECT id, title, date, duration, status, detectedLanguage FROM lirk WHERE status <> ?1 "
    "ORDER BY date DESC LIMIT ?2";
constexpr const char* kListByStatusSql =
    "SELECT id, title, date, duration, status, detectedLanguage FROM lirk WHERE status = ?1 "
    "ORDER BY date DESC LIMIT ?2";

bool is_ascii_alphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The columns map_summary reads, by name.
Result<SummaryColumns> summary_columns(const Statement& statement) {
  SummaryColumns columns;
  const std::pair<const char*, int*> wanted[] = {
      {"id", &columns.id},         {"title", &columns.title},
      {"date", &columns.date},     {"duration", &columns.duration},
      {"status", &columns.status}, {"detectedLanguage", &columns.language},
  };
  for (const auto& [name, index] : wanted) {
    Result<int> found = statement.column_index(name);
    if (!found) return std::move(found).error();
    *index = *found;
  }
  return columns;
}

// map_summary: the row as a ConversationSummary.
Result<dto::ConversationSummary> map_summary(const Statement& row, const SummaryColumns& columns) {
  dto::ConversationSummary summary;
  summary.id = decode_uuid(row.value(columns.id));

  Result<std::string> title = row.required_text(columns.title);
  if (!title) return std::move(title).error();
  summary.title = std::move(title).value();

  Result<std::string> date = row.required_text(columns.date);
  if (!date) return std::move(date).error();
  summary.date = iso8601(*date);

  summary.duration_seconds = lenient_seconds(row.value(columns.duration));

  Result<std::string> status = row.required_text(columns.status);
  if (!status) return std::move(status).error();
  summary.status = std::move(status).value();

  Result<std::optional<std::string>> language = row.optional_text(columns.language);
  if (!language) return std::move(language).error();
  summary.language = std::move(language).value();
  return summary;
}

}  // namespace

// Bytes of non-ASCII characters are never separators, so such characters stay inside their
// term.
std::vector<std::string_view> query_terms(std::string_view query) {
  const auto separates = [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && !is_ascii_alphanumeric(c);
  };
  std::vector<std::string_view> terms;
  std::size_t pos = 0;
  while (pos < query.size()) {
    while (pos < query.size() && separates(query[pos])) ++pos;
    const std::size_t begin = pos;
    while (pos < query.size() && !separates(query[pos])) ++pos;
    if (pos > begin) terms.push_back(query.substr(begin, pos - begin));
  }
  return terms;
}

// The terms are joined by spaces (FTS5's implicit AND). A term can hold no quotation mark, so
// nothing needs escaping.
std::string match_expression(std::span<const std::string_view> terms) {
  std::string expression;
  for (const std::string_view term : terms) {
    if (!expression.empty()) expression.push_back(' ');
    expression.push_back('"');
    expression.append(term);
    expression.append("\"*");
  }
  return expression;
}

std::string match_expression(std::string_view query) {
  return match_expression(query_terms(query));
}

Result<dto::ConversationSummary> SummaryReader::read(const Statement& row) {
  if (!columns_) {
    Result<SummaryColumns> found = summary_columns(row);
    if (!found) return std::move(found).error();
    columns_ = *found;
  }
  return map_summary(row, *columns_);
}

Result<std::vector<dto::ConversationSummary>> ReadStore::list_conversations(
    std::int64_t limit, std::optional<std::string_view> status) {
  Result<Statement> statement =
      Statement::prepare(connection_.get(), status ? kListByStatusSql : kListAllSql);
  if (!statement) return std::move(statement).error();
  if (Status bound = statement->bind_text(1, status.value_or(kCapturing)); !bound) {
    return std::move(bound).error();
  }
  if (Status bound = statement->bind_integer(2, limit); !bound) return std::move(bound).error();
  std::vector<dto::ConversationSummary> conversations;
  SummaryReader reader;
  while (true) {
    Result<bool> row = statement->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    Result<dto::ConversationSummary> conversation = reader.read(*statement);
    if (!conversation) return std::move(conversation).error();
    conversations.push_back(std::move(conversation).value());
  }
  return conversations;
}

Result<std::vector<dto::SearchHit>> ReadStore::search_transcripts(std::string_view query,
                                                                  std::int64_t limit) {
  const std::vector<std::string_view> terms = query_terms(query);
  if (terms.empty()) return std::vector<dto::SearchHit>();  // nothing to search for
  // Made by the first search that can spell its terms out, not when the store opens: only a
  // search reads them, and a store that is never searched never pays for them.
  if (exact_snippet_ && !word_lists_) {
    LIRK_ASSIGN_OR_RETURN(word_lists_, create_word_lists(connection_.get()));
  }
  return search_hits(connection_.get(), terms, limit, exact_snippet_);
}

}  // namespace lirk_mcp::store
