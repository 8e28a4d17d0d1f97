#pragma once
// One ranking pass of a search over a full-text table, as the search's SQL functions
// (search/functions.h) see it: what the search tells them about its query, and what they
// learn. A statement binds the whole pass as one argument: a function takes the table and
// the pass (and lirk_snippet the row's own rowid column), so that no map, count or pointer
// passes between the SQL text and the functions by position.
//
// Three kinds of things are counted here. The written terms are the query's terms as the
// user wrote them, repeats included. The expression's phrases are its distinct terms, each
// once: FTS5 evaluates every phrase on its own, so "a" written a hundred times would cost a
// hundred evaluations. The words are the phrases of a statement that spells each prefix
// term out as the words of the index it starts (search/expansion.h).

#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "search/ranked_rows.h"
#include "sqlite/sqlite.h"

namespace lirk_mcp::search {

// What a snippet looks like: the arguments of FTS5's snippet() after the table.
struct SnippetShape {
  int column = 0;        // the column to cut from; negative: the best of every column
  std::string open;      // put before each matched run
  std::string close;     // and after it
  std::string ellipsis;  // where text was cut
  int tokens = 0;        // at most this many tokens
};

// A search hit's snippet: from the first column, the matched words unmarked, "…" (U+2026)
// where text was cut, at most 32 tokens.
inline const SnippetShape kHitSnippet{0, "", "", "\xE2\x80\xA6", 32};

// What a search tells a pass about its query.
struct PassQuery {
  // For each written term that has a token, in order, its phrase in the expression the pass's
  // statements run. Empty when that expression is the query as written, one phrase a term.
  std::vector<int> phrase_of_term;
  // For each phrase of the ranking statement, in order, the expression's phrase it spells
  // out: 0, 0, 1 for ("a" OR "ab") AND ("b"). Empty when that statement runs the expression.
  std::vector<int> phrase_of_word;
  // The table uses FTS5's default tokenizer, whose tokens in ASCII text a snippet finds
  // without it.
  bool default_tokenizer = false;
  SnippetShape snippet = kHitSnippet;

  // The phrase of each written term, for an expression of `phrase_count` phrases:
  // phrase_of_term when each names one of them and every one is named; one term a phrase
  // when it is empty. Nothing when it does not fit.
  std::optional<std::vector<int>> terms(int phrase_count) const;

  // The expression's phrase of each phrase of a ranking statement of `word_count`:
  // phrase_of_word when it has one entry each, numbered from 0 in order with the words of a
  // phrase next to each other; one phrase a word when it is empty. Nothing when it does not
  // fit.
  std::optional<std::vector<int>> words(int word_count) const;
};

class Pass {
 public:
  // Keeps what the snippets of the `keep` best rows need.
  Pass(PassQuery query, std::size_t keep) : query_(std::move(query)), rows_(keep) {}
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  const PassQuery& query() const { return query_; }
  RankedRows& rows() { return rows_; }
  const RankedRows& rows() const { return rows_; }

  // The sizes in tokens of the expression's phrases; empty until lirk_collect read a row.
  const std::vector<int>& phrase_sizes() const { return phrase_sizes_; }
  void set_phrase_sizes(std::vector<int> sizes) { phrase_sizes_ = std::move(sizes); }

  // Binds this pass to `parameter` of `statement`: SQL sees NULL, the search's functions this
  // pass. The pass must outlive the statement's runs.
  [[nodiscard]] Status bind(sqlite::Statement& statement, int parameter);

  // The pass that `argument` of a function call holds; null when it holds none.
  static Pass* bound_to(sqlite3_value* argument);

 private:
  PassQuery query_;
  RankedRows rows_;
  std::vector<int> phrase_sizes_;
};

}  // namespace lirk_mcp::search
