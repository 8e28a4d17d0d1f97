// Full-text search that runs each table's match expression once and cuts snippets only for
// the rows listed. One pass (lirk_collect) scores every matching row as bm25 would and keeps
// the phrase instances of the best ones; the rows are sorted as the search statement sorts
// them, joined to their conversations one by one in that order and kept exactly as the plain
// algorithm keeps them; then each kept row's snippet is cut by rowid from its saved
// instances. A common prefix ("the") makes FTS5 merge the entries of every word it starts,
// which the search statement, its sorter and a second snippet query each paid for.
// Without FTS5's interface the search statements run without their snippet column, sorted by
// SQLite, and the kept rows' snippets come from one more run of the expression.
//
// A query that repeats a term (or writes one term two ways the tokenizer reads alike, such as
// "Budget budget") is evaluated with each distinct term once: FTS5 evaluates every phrase on
// its own, so "a" written a hundred times cost a hundred evaluations of every word starting
// with "a". The ranking and the snippets then weight each phrase by how often it was written,
// which gives the numbers, and so the order and the text, of the query as written.

#include "search/engine.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "search/expansion.h"
#include "search/functions.h"
#include "search/pass.h"
#include "search/query.h"
#include "sqlite/conversation_row.h"
#include "sqlite/sqlite.h"

namespace lirk_mcp::search {
namespace {

// One side of the search: the content table and its full-text index.
struct SearchTable {
  const char* content;
  const char* index;
};
constexpr SearchTable kTables[] = {{"transcript", "transcriptFts"}, {"summary", "summaryFts"}};

// The hits found so far, across both tables: each conversation once, at most `limit`.
class Hits {
 public:
  explicit Hits(std::int64_t limit) : limit_(limit) {}

  bool full() const { return static_cast<std::int64_t>(hits_.size()) >= limit_; }
  // How many more may come; only while not full.
  std::size_t wanted() const { return static_cast<std::size_t>(limit_) - hits_.size(); }
  bool listed(const std::string& id) const { return taken_.contains(id); }

  // Lists a conversation not listed yet, its snippet to come; returns its place.
  std::size_t add(dto::ConversationSummary conversation) {
    taken_.insert(conversation.id);
    hits_.push_back(dto::SearchHit{std::move(conversation), std::string()});
    return hits_.size() - 1;
  }
  void set_snippet(std::size_t hit, std::string snippet) {
    hits_[hit].snippet = std::move(snippet);
  }

  std::vector<dto::SearchHit> take() && { return std::move(hits_); }

 private:
  std::int64_t limit_;
  std::vector<dto::SearchHit> hits_;
  std::unordered_set<std::string> taken_;
};

// A hit kept from one table: its place in the hits and the full-text row it was ranked by.
struct Kept {
  std::size_t hit;
  std::int64_t rowid;
};

// What one table's statements run: the match expression with each distinct term once.
struct Evaluation {
  std::string expression;
  std::vector<std::string_view> terms;  // the expression's terms, one phrase each, in order
  std::vector<int> phrase_of_term;      // PassQuery's: empty when the terms are as written
  bool default_tokenizer = false;       // the table uses FTS5's default tokenizer
};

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
  LIRK_ASSIGN_OR_RETURN(
      sqlite::Statement statement,
      sqlite::Statement::prepare(db, "SELECT " + std::string(kPhrasesFunction) + "(" + index +
                                         ", ?1) FROM " + index + " LIMIT 1"));
  LIRK_RETURN_IF_ERROR(statement.bind_text(1, joined));
  LIRK_ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::optional<std::string>();
  LIRK_ASSIGN_OR_RETURN(std::string map, statement.required_text(0));
  return std::optional<std::string>(std::move(map));
}

// The expression each distinct term of `terms` appears in once, by the table's own tokenizer,
// with the phrase of each written term. As written when the terms cannot repeat, or the table
// has no row to tokenize with (and so nothing to find).
Result<Evaluation> evaluation_for(sqlite3* db, const SearchTable& table,
                                  std::span<const std::string_view> terms) {
  Evaluation as_written{match_expression(terms), {terms.begin(), terms.end()}, {}, false};
  LIRK_ASSIGN_OR_RETURN(as_written.default_tokenizer, tokenized_plainly(db, table.index));
  if (terms.size() < 2) return as_written;
  LIRK_ASSIGN_OR_RETURN(const std::optional<std::string> found,
                        phrase_map_of(db, table, terms, as_written.default_tokenizer));
  if (!found) return as_written;
  const std::string_view map = *found;

  // Phrases are numbered in the order of their first term, so the first term of each
  // phrase, in order, makes the expression. A term of no token ("-") FTS5 drops from the
  // query as written; it is left out here, and from the phrases of the terms.
  std::vector<std::string_view> distinct;
  std::vector<int> phrase_of_term;
  std::size_t pos = 0;
  for (const std::string_view term : terms) {
    if (pos > map.size()) return Error("lirk_phrases gave fewer phrases than terms");
    const std::size_t end = std::min(map.find(' ', pos), map.size());
    const std::string_view phrase = map.substr(pos, end - pos);
    pos = end + 1;
    if (phrase == "-") continue;
    int index = 0;
    const auto [last, failure] =
        std::from_chars(phrase.data(), phrase.data() + phrase.size(), index);
    if (failure != std::errc() || last != phrase.data() + phrase.size()) {
      return Error("lirk_phrases gave a phrase that is not a number");
    }
    if (index == static_cast<int>(distinct.size())) distinct.push_back(term);
    phrase_of_term.push_back(index);
  }
  // Nothing to gain, or no term left to search with (the query as written finds nothing).
  if (distinct.size() == terms.size() || distinct.empty()) return as_written;
  return Evaluation{match_expression(distinct), distinct, std::move(phrase_of_term),
                    as_written.default_tokenizer};
}

// FTS5's built-in snippet() on `index`, cutting as `shape` says, as SQL.
std::string builtin_snippet(const std::string& index, const SnippetShape& shape) {
  const auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
      if (c == '\'') out.push_back('\'');
      out.push_back(c);
    }
    return out + "'";
  };
  return "snippet(" + index + ", " + std::to_string(shape.column) + ", " + quoted(shape.open) +
         ", " + quoted(shape.close) + ", " + quoted(shape.ellipsis) + ", " +
         std::to_string(shape.tokens) + ")";
}

// The snippets of the kept rows of `expression`, in one statement: cut by lirk_snippet for
// `pass`, or by the built-in snippet() without one. Each run of a full-text statement sets up
// the match expression again, which for a prefix of a common word merges the entries of every
// word with that prefix. "+rowid" keeps the rowid test out of FTS5, which would otherwise run
// the expression once per rowid.
Status matched_snippets(sqlite3* db, const SearchTable& table, const std::string& expression,
                        Pass* pass, const std::vector<Kept>& kept, Hits& hits) {
  if (kept.empty()) return {};
  const std::string index = table.index;
  std::string sql = "SELECT rowid, " +
                    (pass != nullptr ? std::string(kSnippetFunction) + "(" + index + ", ?2, rowid)"
                                     : builtin_snippet(index, kHitSnippet)) +
                    " AS matchSnippet FROM " + index + " WHERE " + index +
                    " MATCH ?1 AND +rowid IN (";
  std::unordered_map<std::int64_t, std::size_t> hit_of_rowid;
  for (const Kept& hit : kept) {
    if (!hit_of_rowid.empty()) sql += ", ";
    sql += std::to_string(hit.rowid);
    hit_of_rowid.emplace(hit.rowid, hit.hit);
  }
  sql += ")";
  LIRK_ASSIGN_OR_RETURN(sqlite::Statement snippets, sqlite::Statement::prepare_single_use(db, sql));
  LIRK_RETURN_IF_ERROR(snippets.bind_text(1, expression));
  if (pass != nullptr) LIRK_RETURN_IF_ERROR(pass->bind(snippets, 2));
  std::size_t found = 0;
  while (true) {
    LIRK_ASSIGN_OR_RETURN(const bool row, snippets.step());
    if (!row) break;
    LIRK_ASSIGN_OR_RETURN(const std::int64_t rowid, snippets.integer(0));
    const auto hit = hit_of_rowid.find(rowid);
    if (hit == hit_of_rowid.end()) continue;
    LIRK_ASSIGN_OR_RETURN(std::optional<std::string> text, snippets.optional_text(1));
    hits.set_snippet(hit->second, std::move(text).value_or(""));
    ++found;
  }
  // Both statements read one snapshot, so every ranked row is still there.
  if (found != kept.size()) return Error("a ranked search row has no snippet row");
  return {};
}

// ------------------------------------------------------------------------------------------
// Without the search's own functions: sorted by SQLite.

// The search statement without its snippet column, ordered by the built-in bm25().
std::string sorted_sql(const SearchTable& table) {
  const std::string content = table.content;
  const std::string index = table.index;
  return "SELECT lirk.id, lirk.title, lirk.date, lirk.duration, lirk.status, "
         "lirk.detectedLanguage, " +
         index + ".rowid AS matchRowid FROM " + content + " JOIN " + index + " ON " + index +
         ".rowid = " + content + ".rowid JOIN lirk ON lirk.id = " + content + ".lirkId WHERE " +
         index + " MATCH ?1 AND lirk.status <> ?2 ORDER BY bm25(" + index + ")";
}

// The plain algorithm's statement for one table without its snippet column: the same rows in
// the same order, mapped, checked and kept the same way; then the snippets of the kept rows.
Status sorted_hits(sqlite3* db, const SearchTable& table, std::span<const std::string_view> terms,
                   Hits& hits) {
  const std::string expression = match_expression(terms);
  std::vector<Kept> kept;
  {
    LIRK_ASSIGN_OR_RETURN(sqlite::Statement statement,
                          sqlite::Statement::prepare(db, sorted_sql(table)));
    LIRK_RETURN_IF_ERROR(statement.bind_text(1, expression));
    LIRK_RETURN_IF_ERROR(statement.bind_text(2, sqlite::kCapturing));
    LIRK_ASSIGN_OR_RETURN(const int rowid_column, statement.column_index("matchRowid"));
    sqlite::SummaryReader reader;
    while (!hits.full()) {
      LIRK_ASSIGN_OR_RETURN(const bool row, statement.step());
      if (!row) break;
      LIRK_ASSIGN_OR_RETURN(dto::ConversationSummary conversation, reader.read(statement));
      if (hits.listed(conversation.id)) continue;
      LIRK_ASSIGN_OR_RETURN(const std::int64_t rowid, statement.integer(rowid_column));
      kept.push_back(Kept{hits.add(std::move(conversation)), rowid});
    }
  }
  return matched_snippets(db, table, expression, nullptr, kept, hits);
}

// ------------------------------------------------------------------------------------------
// With them: one pass.

// Ranks every row that `expression` matches into `pass`, in one run of lirk_collect, and puts
// the rows in relevance order.
Status run_pass(sqlite3* db, const SearchTable& table, const std::string& expression, Pass& pass) {
  const std::string index = table.index;
  LIRK_ASSIGN_OR_RETURN(
      sqlite::Statement statement,
      sqlite::Statement::prepare(db, "SELECT " + std::string(kCollectFunction) + "(" + index +
                                         ", ?2) FROM " + index + " WHERE " + index + " MATCH ?1"));
  LIRK_RETURN_IF_ERROR(statement.bind_text(1, expression));
  LIRK_RETURN_IF_ERROR(pass.bind(statement, 2));
  while (true) {
    LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
    if (!more) break;
  }
  pass.rows().sort();
  return {};
}

// The conversation of one full-text row, as the search statement joins it, by rowid.
std::string conversation_of_row_sql(const SearchTable& table) {
  const std::string content = table.content;
  return "SELECT lirk.id, lirk.title, lirk.date, lirk.duration, lirk.status, "
         "lirk.detectedLanguage FROM " +
         content + " JOIN lirk ON lirk.id = " + content + ".lirkId WHERE " + content +
         ".rowid = ?1 AND lirk.status <> ?2";
}

// The pass's rows in relevance order (by score, equal scores in rowid order, the order FTS5
// hands them to the join), each joined to its conversation by rowid, mapped, checked and kept
// as the plain algorithm keeps them, until the hits are full.
Result<std::vector<Kept>> keep_ranked_rows(sqlite3* db, const SearchTable& table,
                                           RankedRows& ranked, Hits& hits) {
  std::vector<Kept> kept;
  LIRK_ASSIGN_OR_RETURN(sqlite::Statement statement,
                        sqlite::Statement::prepare(db, conversation_of_row_sql(table)));
  sqlite::SummaryReader reader;
  for (std::size_t i = 0; i < ranked.size() && !hits.full(); ++i) {
    const std::int64_t rowid = ranked.at(i).rowid;
    LIRK_RETURN_IF_ERROR(statement.reset());
    LIRK_RETURN_IF_ERROR(statement.bind_integer(1, rowid));
    LIRK_RETURN_IF_ERROR(statement.bind_text(2, sqlite::kCapturing));
    while (!hits.full()) {
      LIRK_ASSIGN_OR_RETURN(const bool row, statement.step());
      if (!row) break;
      LIRK_ASSIGN_OR_RETURN(dto::ConversationSummary conversation, reader.read(statement));
      if (hits.listed(conversation.id)) continue;
      kept.push_back(Kept{hits.add(std::move(conversation)), rowid});
    }
  }
  return kept;
}

// Cuts the snippets of the kept rows whose instances the pass kept, each by its rowid; the
// others, if any, by running the expression again.
Status pass_snippets(sqlite3* db, const SearchTable& table, const std::string& expression,
                     Pass& pass, const std::vector<Kept>& kept, Hits& hits) {
  const std::string index = table.index;
  LIRK_ASSIGN_OR_RETURN(
      sqlite::Statement statement,
      sqlite::Statement::prepare(db, "SELECT " + std::string(kSnippetFunction) + "(" + index +
                                         ", ?2, rowid) FROM " + index + " WHERE rowid = ?1"));
  std::vector<Kept> unsaved;
  for (const Kept& hit : kept) {
    if (pass.rows().saved(hit.rowid) == nullptr) {
      unsaved.push_back(hit);
      continue;
    }
    LIRK_RETURN_IF_ERROR(statement.reset());
    LIRK_RETURN_IF_ERROR(statement.bind_integer(1, hit.rowid));
    LIRK_RETURN_IF_ERROR(pass.bind(statement, 2));
    LIRK_ASSIGN_OR_RETURN(const bool row, statement.step());
    // Both statements read one snapshot, so every ranked row is still there.
    if (!row) return Error("a ranked search row has no snippet row");
    LIRK_ASSIGN_OR_RETURN(std::optional<std::string> text, statement.optional_text(0));
    hits.set_snippet(hit.hit, std::move(text).value_or(""));
  }
  return matched_snippets(db, table, expression, &pass, unsaved, hits);
}

// The hits of one table from one pass of its expression, or of its terms spelled out as words
// when they can be (`spell`: the word lists are there).
Status one_pass_hits(sqlite3* db, const SearchTable& table, std::span<const std::string_view> terms,
                     bool spell, Hits& hits) {
  LIRK_ASSIGN_OR_RETURN(const Evaluation evaluation, evaluation_for(db, table, terms));
  std::optional<Expansion> spelled;
  if (spell && evaluation.default_tokenizer) {
    LIRK_ASSIGN_OR_RETURN(spelled, spell_out(db, table.index, evaluation.terms));
  }
  PassQuery query;
  query.phrase_of_term = evaluation.phrase_of_term;
  if (spelled) query.phrase_of_word = spelled->phrase_of_word;
  query.default_tokenizer = evaluation.default_tokenizer;
  // Room for rows that are dropped (a conversation listed already, or being recorded) before
  // the search would run the expression again for a snippet.
  Pass pass(std::move(query), 2 * hits.wanted() + 8);
  LIRK_RETURN_IF_ERROR(
      run_pass(db, table, spelled ? spelled->expression : evaluation.expression, pass));
  LIRK_ASSIGN_OR_RETURN(const std::vector<Kept> kept,
                        keep_ranked_rows(db, table, pass.rows(), hits));
  return pass_snippets(db, table, evaluation.expression, pass, kept, hits);
}

// Whether the word lists of every table are there, made now where they are not.
Result<bool> create_word_lists(sqlite3* db) {
  for (const SearchTable& table : kTables) {
    LIRK_ASSIGN_OR_RETURN(const bool made, create_word_list(db, table.index));
    if (!made) return false;
  }
  return true;
}

}  // namespace

Status Engine::set_up() {
  if (ranking_ == Ranking::OnePass && !registered_) {
    LIRK_ASSIGN_OR_RETURN(registered_, register_functions(db_));
    if (!registered_) ranking_ = Ranking::Sorted;
  }
  // Made by the first search, not with the engine: only a search reads them.
  if (ranking_ == Ranking::OnePass && !word_lists_) {
    LIRK_ASSIGN_OR_RETURN(word_lists_, create_word_lists(db_));
  }
  return {};
}

Result<std::vector<dto::SearchHit>> Engine::search(std::string_view query, std::int64_t limit) {
  const std::vector<std::string_view> terms = query_terms(query);
  if (terms.empty()) return std::vector<dto::SearchHit>();  // nothing to search for
  LIRK_RETURN_IF_ERROR(set_up());
  // One snapshot for the ranking and the snippets of both tables.
  LIRK_ASSIGN_OR_RETURN(const sqlite::ReadTransaction transaction,
                        sqlite::ReadTransaction::begin(db_));
  Hits hits(limit);
  for (const SearchTable& table : kTables) {
    if (hits.full()) break;
    if (ranking_ == Ranking::OnePass) {
      LIRK_RETURN_IF_ERROR(one_pass_hits(db_, table, terms, *word_lists_, hits));
    } else {
      LIRK_RETURN_IF_ERROR(sorted_hits(db_, table, terms, hits));
    }
  }
  return std::move(hits).take();
}

}  // namespace lirk_mcp::search
