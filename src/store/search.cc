// Full-text search without snippets for rows nobody sees: the ranking statements are the
// search statements without their snippet column, so SQLite sorts the same rows the same
// way; the hits are kept exactly as collect_hits keeps them; then one snippet is built per
// kept hit, by rowid, with the same match expression. A common word no longer costs one
// snippet per matching transcript.

#include "store/search.h"

#include <string>
#include <unordered_map>

#include "store/queries.h"
#include "store/snippet.h"

namespace lirk_mcp::store {
namespace {

constexpr const char* kCapturing = "capturing";

constexpr const char* kTranscriptRankSql =
    "SELECT lirk.id, lirk.title, lirk.date, lirk.duration, lirk.status, lirk.detectedLanguage, "
    "transcriptFts.rowid AS matchRowid FROM transcript JOIN transcriptFts ON transcriptFts.rowid "
    "= transcript.rowid JOIN lirk ON lirk.id = transcript.lirkId WHERE transcriptFts MATCH ?1 AND "
    "lirk.status <> ?2 ORDER BY bm25(transcriptFts)";
constexpr const char* kSummaryRankSql =
    "SELECT lirk.id, lirk.title, lirk.date, lirk.duration, lirk.status, lirk.detectedLanguage, "
    "summaryFts.rowid AS matchRowid FROM summary JOIN summaryFts ON summaryFts.rowid = "
    "summary.rowid JOIN lirk ON lirk.id = summary.lirkId WHERE summaryFts MATCH ?1 AND "
    "lirk.status <> ?2 ORDER BY bm25(summaryFts)";

// The snippets of the kept rows, with the search's arguments, in one statement: each run of a
// full-text statement sets up the match expression again, which for a prefix of a common word
// merges the entries of every word with that prefix. "+rowid" keeps the rowid test out of
// FTS5, which would otherwise run the expression once per rowid.
std::string snippets_sql(std::string_view table, bool exact_snippet,
                         const std::vector<std::int64_t>& rowids) {
  const std::string function = exact_snippet ? kSnippetFunctionName : "snippet";
  const std::string name(table);
  std::string sql = "SELECT rowid, " + function + "(" + name +
                    ", 0, '', '', '\xE2\x80\xA6', 32) AS matchSnippet FROM " + name + " WHERE " +
                    name + " MATCH ?1 AND +rowid IN (";
  for (std::size_t i = 0; i < rowids.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += std::to_string(rowids[i]);
  }
  sql += ")";
  return sql;
}

// collect_hits without the snippet column: the same rows in the same order, mapped, checked
// and kept the same way; then the snippets of the kept rows.
Status collect_ranked_hits(sqlite3* db, std::string_view rank_sql, std::string_view table,
                           bool exact_snippet, const std::string& expression, std::int64_t limit,
                           std::vector<dto::SearchHit>& hits,
                           std::unordered_set<std::string>& taken) {
  if (static_cast<std::int64_t>(hits.size()) >= limit) return {};
  struct Kept {
    std::size_t hit;
    std::int64_t rowid;
  };
  std::vector<Kept> kept;
  {
    Result<Statement> statement = Statement::prepare(db, rank_sql);
    if (!statement) return std::move(statement).error();
    if (Status bound = statement->bind_text(1, expression); !bound) return bound;
    if (Status bound = statement->bind_text(2, kCapturing); !bound) return bound;
    Result<int> rowid_column = statement->column_index("matchRowid");
    if (!rowid_column) return std::move(rowid_column).error();
    std::optional<SummaryColumns> columns;  // looked up at the first row
    while (static_cast<std::int64_t>(hits.size()) < limit) {
      Result<bool> row = statement->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      if (!columns) {
        Result<SummaryColumns> found = summary_columns(*statement);
        if (!found) return std::move(found).error();
        columns = *found;
      }
      Result<dto::ConversationSummary> conversation = map_summary(*statement, *columns);
      if (!conversation) return std::move(conversation).error();
      if (taken.contains(conversation->id)) continue;
      Result<std::int64_t> rowid = statement->integer(*rowid_column);
      if (!rowid) return std::move(rowid).error();
      taken.insert(conversation->id);
      kept.push_back(Kept{hits.size(), *rowid});
      hits.push_back(dto::SearchHit{std::move(conversation).value(), std::string()});
    }
  }
  if (kept.empty()) return {};
  std::vector<std::int64_t> rowids;
  std::unordered_map<std::int64_t, std::size_t> hit_of_rowid;
  for (const Kept& hit : kept) {
    rowids.push_back(hit.rowid);
    hit_of_rowid.emplace(hit.rowid, hit.hit);
  }
  Result<Statement> snippets = Statement::prepare(db, snippets_sql(table, exact_snippet, rowids));
  if (!snippets) return std::move(snippets).error();
  if (Status bound = snippets->bind_text(1, expression); !bound) return bound;
  std::size_t found = 0;
  while (true) {
    Result<bool> row = snippets->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    Result<std::int64_t> rowid = snippets->integer(0);
    if (!rowid) return std::move(rowid).error();
    const auto hit = hit_of_rowid.find(*rowid);
    if (hit == hit_of_rowid.end()) continue;
    Result<std::optional<std::string>> text = snippets->optional_text(1);
    if (!text) return std::move(text).error();
    hits[hit->second].snippet = std::move(*text).value_or("");
    ++found;
  }
  // Both statements read one snapshot, so every ranked row is still there.
  if (found != kept.size()) return Error("a ranked search row has no snippet row");
  return {};
}

}  // namespace

Result<std::vector<dto::SearchHit>> search_hits(sqlite3* db, const std::string& expression,
                                                std::int64_t limit, bool exact_snippet) {
  std::vector<dto::SearchHit> hits;
  // One snapshot for the ranking and the snippets of both tables.
  Result<ReadTransaction> transaction = ReadTransaction::begin(db);
  if (!transaction) return std::move(transaction).error();
  std::unordered_set<std::string> taken;
  if (Status found = collect_ranked_hits(db, kTranscriptRankSql, "transcriptFts", exact_snippet,
                                         expression, limit, hits, taken);
      !found) {
    return std::move(found).error();
  }
  if (Status found = collect_ranked_hits(db, kSummaryRankSql, "summaryFts", exact_snippet,
                                         expression, limit, hits, taken);
      !found) {
    return std::move(found).error();
  }
  return hits;
}

}  // namespace lirk_mcp::store
