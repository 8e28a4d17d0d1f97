// Full-text search that runs each table's match expression once and cuts snippets only for
// the rows listed. One pass (lirk_collect) scores every matching row as bm25 would and keeps
// the phrase instances of the best ones; the rows are sorted as the search statement sorts
// them, joined to their conversations one by one in that order and kept exactly as
// collect_hits keeps them; then each kept row's snippet is cut by rowid from its saved
// instances. A common prefix ("the") makes FTS5 merge the entries of every word it starts,
// which the search statement, its sorter and a second snippet query each paid for.
// Without FTS5's API the search statements run without their snippet column, sorted by
// SQLite, and the kept rows' snippets come from one more run of the expression.
//
// A query that repeats a term (or writes one term two ways the tokenizer reads alike, such as
// "Budget budget") is evaluated with each distinct term once: FTS5 evaluates every phrase on
// its own, so "a" written a hundred times cost a hundred evaluations of every word starting
// with "a". The ranking and the snippets then weight each phrase by how often it was written,
// which gives the numbers, and so the order and the text, of the query as written.

#include "store/search.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "store/expansion.h"
#include "store/queries.h"
#include "store/rank.h"
#include "store/snippet.h"

namespace lirk_mcp::store {
namespace {

// One side of the search: the content table and its full-text index.
struct SearchTable {
  const char* content;
  const char* index;
};
constexpr SearchTable kTranscripts{"transcript", "transcriptFts"};
constexpr SearchTable kSummaries{"summary", "summaryFts"};

// What one table's statements run: the match expression, and the phrase map from the terms
// as written to its phrases (empty when the expression is the query as written).
struct Evaluation {
  std::string expression;
  std::string phrase_map;
  std::vector<std::string_view> terms;  // the expression's terms, one phrase each, in order
  bool default_tokenizer = false;       // the table uses FTS5's default tokenizer
};

// The search statement without its snippet column, ordered by bm25, or by lirk_rank with the
// phrase map bound to ?3 when the expression is not the query as written.
std::string rank_sql(const SearchTable& table, const Evaluation& evaluation) {
  const std::string content = table.content;
  const std::string index = table.index;
  const std::string order = evaluation.phrase_map.empty()
                                ? "bm25(" + index + ")"
                                : std::string(kRankFunctionName) + "(" + index + ", ?3)";
  return "SELECT lirk.id, lirk.title, lirk.date, lirk.duration, lirk.status, "
         "lirk.detectedLanguage, " +
         index + ".rowid AS matchRowid FROM " + content + " JOIN " + index + " ON " + index +
         ".rowid = " + content + ".rowid JOIN lirk ON lirk.id = " + content + ".lirkId WHERE " +
         index + " MATCH ?1 AND lirk.status <> ?2 ORDER BY " + order;
}

// lirk_phrases for `terms` on the table: computed from FTS5's default tokenizer when the table
// uses it, which reads nothing; otherwise by the table's own tokenizer, through a statement
// that reads the table's first row (a whole transcript). Nothing when the table has no row.
Result<std::optional<std::string>> phrase_map_of(sqlite3* db, const SearchTable& table,
                                                 std::span<const std::string_view> terms,
                                                 bool default_tokenizer) {
  if (default_tokenizer) {
    if (std::optional<std::string> map = default_phrase_map(db, terms)) return map;
  }
  std::string joined;
  for (const std::string_view term : terms) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(term);
  }
  const std::string index = table.index;
  LIRK_ASSIGN_OR_RETURN(Statement statement,
                        Statement::prepare(db, "SELECT " + std::string(kPhrasesFunctionName) + "(" +
                                                   index + ", ?1) FROM " + index + " LIMIT 1"));
  LIRK_RETURN_IF_ERROR(statement.bind_text(1, joined));
  LIRK_ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::optional<std::string>();
  LIRK_ASSIGN_OR_RETURN(std::string map, statement.required_text(0));
  return std::optional<std::string>(std::move(map));
}

// The expression each distinct term of `terms` appears in once, by the table's own tokenizer,
// with the phrase map that leads back to the terms as written. As written when the terms
// cannot repeat, or the table has no row to tokenize with (and so nothing to find).
Result<Evaluation> evaluation_for(sqlite3* db, const SearchTable& table,
                                  std::span<const std::string_view> terms, bool exact_snippet) {
  Evaluation as_written{match_expression(terms), "", {terms.begin(), terms.end()}};
  if (!exact_snippet) return as_written;
  LIRK_ASSIGN_OR_RETURN(as_written.default_tokenizer, tokenized_plainly(db, table.index));
  if (terms.size() < 2) return as_written;
  Result<std::optional<std::string>> found =
      phrase_map_of(db, table, terms, as_written.default_tokenizer);
  if (!found) return std::move(found).error();
  if (!*found) return as_written;
  const std::string& map = **found;

  // Phrases are numbered in the order of their first term, so the first term of each
  // phrase, in order, makes the expression. A term of no token ("-") FTS5 drops from the
  // query as written; it is left out here, and from the map of the phrases.
  std::vector<std::string_view> distinct;
  std::string phrase_map;
  std::size_t pos = 0;
  for (const std::string_view term : terms) {
    const std::size_t end = std::min(map.find(' ', pos), map.size());
    const std::string_view phrase = std::string_view(map).substr(pos, end - pos);
    pos = end + 1;
    if (phrase == "-") continue;
    if (phrase == std::to_string(distinct.size())) distinct.push_back(term);
    if (!phrase_map.empty()) phrase_map.push_back(' ');
    phrase_map.append(phrase);
  }
  // Nothing to gain, or no term left to search with (the query as written finds nothing).
  if (distinct.size() == terms.size() || distinct.empty()) return as_written;
  return Evaluation{match_expression(distinct), std::move(phrase_map), distinct,
                    as_written.default_tokenizer};
}

// A hit kept from one table: its place in the hits and the full-text row it was ranked by.
struct Kept {
  std::size_t hit;
  std::int64_t rowid;
};

// Binds the match expression to ?1 and, when there is one, the phrase map to `map_parameter`.
Status bind_query(Statement& statement, const Evaluation& evaluation, int map_parameter) {
  if (Status bound = statement.bind_text(1, evaluation.expression); !bound) return bound;
  if (evaluation.phrase_map.empty()) return {};
  return statement.bind_text(map_parameter, evaluation.phrase_map);
}

// The snippets of the kept rows, with the search's arguments, in one statement: each run of a
// full-text statement sets up the match expression again, which for a prefix of a common word
// merges the entries of every word with that prefix. "+rowid" keeps the rowid test out of
// FTS5, which would otherwise run the expression once per rowid.
std::string snippets_sql(const SearchTable& table, bool exact_snippet, const Evaluation& evaluation,
                         const std::vector<std::int64_t>& rowids) {
  const std::string function = exact_snippet ? kSnippetFunctionName : "snippet";
  const std::string name = table.index;
  const std::string phrase_map = evaluation.phrase_map.empty() ? "" : ", ?2";
  std::string sql = "SELECT rowid, " + function + "(" + name + ", 0, '', '', '\xE2\x80\xA6', 32" +
                    phrase_map + ") AS matchSnippet FROM " + name + " WHERE " + name +
                    " MATCH ?1 AND +rowid IN (";
  for (std::size_t i = 0; i < rowids.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += std::to_string(rowids[i]);
  }
  sql += ")";
  return sql;
}

// Fills in the snippets of `kept` by running the expression once more.
Status query_snippets(sqlite3* db, const SearchTable& table, bool exact_snippet,
                      const Evaluation& evaluation, const std::vector<Kept>& kept,
                      std::vector<dto::SearchHit>& hits) {
  if (kept.empty()) return {};
  std::vector<std::int64_t> rowids;
  std::unordered_map<std::int64_t, std::size_t> hit_of_rowid;
  for (const Kept& hit : kept) {
    rowids.push_back(hit.rowid);
    hit_of_rowid.emplace(hit.rowid, hit.hit);
  }
  Result<Statement> snippets =
      Statement::prepare_single_use(db, snippets_sql(table, exact_snippet, evaluation, rowids));
  if (!snippets) return std::move(snippets).error();
  if (Status bound = bind_query(*snippets, evaluation, 2); !bound) return bound;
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

// collect_hits without the snippet column, sorted by SQLite, for SQLite without FTS5's API
// (the built-in snippet() and bm25()): the same rows in the same order,
// mapped, checked and kept the same way; then the snippets of the kept rows.
Status collect_sorted_hits(sqlite3* db, const SearchTable& table, const Evaluation& evaluation,
                           std::int64_t limit, std::vector<dto::SearchHit>& hits,
                           std::unordered_set<std::string>& taken) {
  std::vector<Kept> kept;
  {
    Result<Statement> statement = Statement::prepare(db, rank_sql(table, evaluation));
    if (!statement) return std::move(statement).error();
    if (Status bound = bind_query(*statement, evaluation, 3); !bound) return bound;
    if (Status bound = statement->bind_text(2, kCapturing); !bound) return bound;
    Result<int> rowid_column = statement->column_index("matchRowid");
    if (!rowid_column) return std::move(rowid_column).error();
    SummaryReader reader;
    while (static_cast<std::int64_t>(hits.size()) < limit) {
      Result<bool> row = statement->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      Result<dto::ConversationSummary> conversation = reader.read(*statement);
      if (!conversation) return std::move(conversation).error();
      if (taken.contains(conversation->id)) continue;
      Result<std::int64_t> rowid = statement->integer(*rowid_column);
      if (!rowid) return std::move(rowid).error();
      taken.insert(conversation->id);
      kept.push_back(Kept{hits.size(), *rowid});
      hits.push_back(dto::SearchHit{std::move(conversation).value(), std::string()});
    }
  }
  return query_snippets(db, table, false, evaluation, kept, hits);
}

// The conversation of one full-text row, as the search statement joins it, by rowid.
std::string conversation_of_row_sql(const SearchTable& table) {
  const std::string content = table.content;
  return "SELECT lirk.id, lirk.title, lirk.date, lirk.duration, lirk.status, "
         "lirk.detectedLanguage FROM " +
         content + " JOIN lirk ON lirk.id = " + content + ".lirkId WHERE " + content +
         ".rowid = ?1 AND lirk.status <> ?2";
}

// Ranks every matching row in one pass (lirk_collect) of the expression, or of its terms
// spelled out as words when they can be, keeping what the snippets of the rows that may be
// listed need.
Status rank_rows(sqlite3* db, const SearchTable& table, const Evaluation& evaluation,
                 RankedRows& ranked) {
  std::optional<Expansion> spelled;
  if (evaluation.default_tokenizer) {
    LIRK_ASSIGN_OR_RETURN(spelled, spell_out(db, table.index, evaluation.terms));
  }
  const std::string index = table.index;
  LIRK_ASSIGN_OR_RETURN(
      Statement statement,
      Statement::prepare(db, "SELECT " + std::string(kCollectFunctionName) + "(" + index +
                                 ", ?2, ?3, ?4) FROM " + index + " WHERE " + index + " MATCH ?1"));
  LIRK_RETURN_IF_ERROR(
      statement.bind_text(1, spelled ? spelled->expression : evaluation.expression));
  LIRK_RETURN_IF_ERROR(statement.bind_pointer(2, &ranked, kRankedRowsPointerType));
  if (!evaluation.phrase_map.empty()) {
    LIRK_RETURN_IF_ERROR(statement.bind_text(3, evaluation.phrase_map));
  }
  if (spelled) LIRK_RETURN_IF_ERROR(statement.bind_text(4, spelled->group_map));
  while (true) {
    LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
    if (!more) break;
  }
  ranked.sort();
  return {};
}

// Cuts the snippets of the kept rows whose instances the ranking pass kept, each by its rowid;
// the others, if any, by running the expression again.
Status saved_snippets(sqlite3* db, const SearchTable& table, const Evaluation& evaluation,
                      RankedRows& ranked, const std::vector<Kept>& kept,
                      std::vector<dto::SearchHit>& hits) {
  const std::string index = table.index;
  const std::string map = evaluation.phrase_map.empty() ? "" : ", ?3";
  Result<Statement> statement =
      Statement::prepare(db, "SELECT " + std::string(kSavedSnippetFunctionName) + "(" + index +
                                 ", 0, '', '', '\xE2\x80\xA6', 32, ?2, ?1" + map + ") FROM " +
                                 index + " WHERE rowid = ?1");
  if (!statement) return std::move(statement).error();
  std::vector<Kept> unsaved;
  for (const Kept& hit : kept) {
    if (ranked.saved(hit.rowid) == nullptr) {
      unsaved.push_back(hit);
      continue;
    }
    if (Status reset = statement->reset(); !reset) return reset;
    if (Status bound = statement->bind_integer(1, hit.rowid); !bound) return bound;
    if (Status bound = statement->bind_pointer(2, &ranked, kRankedRowsPointerType); !bound) {
      return bound;
    }
    if (!evaluation.phrase_map.empty()) {
      if (Status bound = statement->bind_text(3, evaluation.phrase_map); !bound) return bound;
    }
    Result<bool> row = statement->step();
    if (!row) return std::move(row).error();
    // Both statements read one snapshot, so every ranked row is still there.
    if (!*row) return Error("a ranked search row has no snippet row");
    Result<std::optional<std::string>> text = statement->optional_text(0);
    if (!text) return std::move(text).error();
    hits[hit.hit].snippet = std::move(*text).value_or("");
  }
  return query_snippets(db, table, true, evaluation, unsaved, hits);
}

// collect_hits from one pass of the expression: the rows sorted as the search statement sorts
// them (by score, equal scores in rowid order, the order FTS5 hands them to the join), each
// joined to its conversation by rowid, mapped, checked and kept the same way, until `limit`.
Status collect_ranked_hits(sqlite3* db, const SearchTable& table, const Evaluation& evaluation,
                           std::int64_t limit, std::vector<dto::SearchHit>& hits,
                           std::unordered_set<std::string>& taken) {
  // Room for rows that are dropped (a conversation listed already, or being recorded) before
  // the search would run the expression again for a snippet.
  const auto wanted = static_cast<std::size_t>(limit) - hits.size();
  RankedRows ranked(2 * wanted + 8);
  if (Status ranking = rank_rows(db, table, evaluation, ranked); !ranking) return ranking;
  ranked.set_default_tokenizer(evaluation.default_tokenizer);

  std::vector<Kept> kept;
  Result<Statement> conversation_of_row = Statement::prepare(db, conversation_of_row_sql(table));
  if (!conversation_of_row) return std::move(conversation_of_row).error();
  SummaryReader reader;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    if (static_cast<std::int64_t>(hits.size()) >= limit) break;
    const RankedRows::Row ranked_row = ranked.at(i);
    Statement& statement = *conversation_of_row;
    if (Status reset = statement.reset(); !reset) return reset;
    if (Status bound = statement.bind_integer(1, ranked_row.rowid); !bound) return bound;
    if (Status bound = statement.bind_text(2, kCapturing); !bound) return bound;
    while (static_cast<std::int64_t>(hits.size()) < limit) {
      Result<bool> row = statement.step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      Result<dto::ConversationSummary> conversation = reader.read(statement);
      if (!conversation) return std::move(conversation).error();
      if (taken.contains(conversation->id)) continue;
      taken.insert(conversation->id);
      kept.push_back(Kept{hits.size(), ranked_row.rowid});
      hits.push_back(dto::SearchHit{std::move(conversation).value(), std::string()});
    }
  }
  return saved_snippets(db, table, evaluation, ranked, kept, hits);
}

Status collect_table_hits(sqlite3* db, const SearchTable& table,
                          std::span<const std::string_view> terms, bool exact_snippet,
                          std::int64_t limit, std::vector<dto::SearchHit>& hits,
                          std::unordered_set<std::string>& taken) {
  if (static_cast<std::int64_t>(hits.size()) >= limit) return {};
  Result<Evaluation> evaluation = evaluation_for(db, table, terms, exact_snippet);
  if (!evaluation) return std::move(evaluation).error();
  if (exact_snippet) return collect_ranked_hits(db, table, *evaluation, limit, hits, taken);
  return collect_sorted_hits(db, table, *evaluation, limit, hits, taken);
}

}  // namespace

Result<std::vector<dto::SearchHit>> search_hits(sqlite3* db,
                                                std::span<const std::string_view> terms,
                                                std::int64_t limit, bool exact_snippet) {
  std::vector<dto::SearchHit> hits;
  // One snapshot for the ranking and the snippets of both tables.
  Result<ReadTransaction> transaction = ReadTransaction::begin(db);
  if (!transaction) return std::move(transaction).error();
  std::unordered_set<std::string> taken;
  for (const SearchTable& table : {kTranscripts, kSummaries}) {
    if (Status found = collect_table_hits(db, table, terms, exact_snippet, limit, hits, taken);
        !found) {
      return std::move(found).error();
    }
  }
  return hits;
}

}  // namespace lirk_mcp::store
