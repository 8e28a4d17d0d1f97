#pragma once
// Two FTS5 auxiliary functions that let a search evaluate each distinct term of its query once
// and still rank and cut snippets exactly as the query as written would:
//
//   lirk_phrases(table, terms)  for each of the space-separated terms, in order, the index of
//                               its distinct phrase by the table's tokenizer ("0 1 0" for
//                               "a b A" under one that folds case), or "-" for a term of no
//                               token, which FTS5 drops from an implicit AND;
//   lirk_rank(table, map)       bm25(table) of the query as written, on a statement whose
//                               query holds each distinct phrase once, in the order the map
//                               numbers them.
//
// FTS5 evaluates every phrase of a query on its own, and merges their positions once per
// instance of every phrase, so a term written a hundred times costs a hundred times more and
// then some. bm25 sums over the phrases as written, so a repeated term counts once per
// occurrence; lirk_rank weights each distinct phrase by its count and sums in the written
// order, with bm25's own arithmetic, so the doubles are the same bit for bit.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lirk_mcp::store {

inline constexpr const char* kRankFunctionName = "lirk_rank";
inline constexpr const char* kPhrasesFunctionName = "lirk_phrases";
inline constexpr const char* kCollectFunctionName = "lirk_collect";
// The pointer type under which a RankedRows is bound for lirk_collect and lirk_saved_snippet.
inline constexpr const char* kRankedRowsPointerType = "lirk_ranked_rows";

// One phrase instance of a row, as FTS5's xInst gives it.
struct PhraseInstance {
  int phrase = 0;
  int column = 0;
  int offset = 0;  // token position within the column
};

// What one pass of
//
//   lirk_collect(table, rows, term map or NULL, group map or NULL)
//
// (rows bound with kRankedRowsPointerType) over a full-text query learns: the relevance of
// every matching row (bm25 of the query, or lirk_rank with the term map; the group map names
// the group of each phrase, when prefix terms are spelled out as the words they match and
// bm25 is to see each group as the one phrase it stands for), and the phrase instances of the rows
// ranked best so far, so that lirk_saved_snippet (store/snippet.h) can cut their snippets later by
// rowid without running the query again. A common prefix costs FTS5 a merge of every word it
// starts; this way a search pays it once, and sorts two numbers per row rather than joined rows.
class RankedRows {
 public:
  struct Row {
    double score = 0.0;  // NaN stands for SQL NULL
    std::int64_t rowid = 0;
  };

  // Keeps the instances of the `keep` best rows seen.
  explicit RankedRows(std::size_t keep) : keep_(keep) {}

  // Whether `a` comes before `b` under "ORDER BY <score>" of a scan in rowid order: NULL
  // first, then ascending, equal scores in the order they were read (SQLite's sorter keeps
  // the order of equal keys).
  static bool before(const Row& a, const Row& b);

  // Takes the next row of the pass (in rowid order); true when its instances are to be kept.
  bool add(Row row);

  // What a snippet needs of a row that a statement without the query cannot give. The
  // instances are packed (see pack_instances): a common word's best rows hold hundreds of
  // thousands.
  struct Saved {
    std::string instances;
    std::vector<int> column_sizes;  // in tokens
  };
  void keep(std::int64_t rowid, Saved saved);
  void set_phrase_sizes(std::vector<int> sizes) { phrase_sizes_ = std::move(sizes); }
  // Whether the table uses FTS5's default tokenizer, which snippets may then stand in for.
  void set_default_tokenizer(bool is_default) { default_tokenizer_ = is_default; }
  bool default_tokenizer() const { return default_tokenizer_; }

  // Puts the rows in relevance order, to be read with `at`.
  void sort();
  std::size_t size() const { return rows_.size(); }
  // The row at `index` in relevance order (after `sort`).
  const Row& at(std::size_t index);
  // The sizes in tokens of the query's phrases; empty until a row was read.
  const std::vector<int>& phrase_sizes() const { return phrase_sizes_; }
  // What was kept of the row, when it was among the best; null otherwise.
  const Saved* saved(std::int64_t rowid) const;

 private:
  std::size_t keep_;
  std::vector<Row> rows_;
  std::size_t sorted_ = 0;  // rows_ is in order up to here; the rest all come after
  std::vector<Row> best_;   // a heap, worst on top
  std::unordered_map<std::int64_t, Saved> saved_;
  std::vector<int> phrase_sizes_;
  bool default_tokenizer_ = false;
};

// Appends one token of a term to the term's phrase key: its colocated flag, length and bytes,
// so that two terms with equal keys make the same FTS5 phrase. May throw std::bad_alloc.
void append_phrase_key(std::string& key, int flags, const char* token, int size);

// What lirk_phrases answers, built from the terms' phrase keys in order: each term's phrase,
// numbered in the order of its first term, or "-" for a term of no token (an empty key).
class PhraseNumbering {
 public:
  void add(std::string key);
  const std::string& map() const { return map_; }

 private:
  std::map<std::string, int> phrase_of_key_;
  std::string map_;
};

// The phrase map a search passes to lirk_rank and lirk_snippet: one decimal phrase index per
// written term that has a token, separated by single spaces. Nothing unless every index is
// below `phrase_count` and every phrase stands for at least one term.
std::optional<std::vector<int>> parse_phrase_map(sqlite3_value* map, int phrase_count);

// Decimal indexes, each below `bound`, separated by single spaces; nothing otherwise.
std::optional<std::vector<int>> parse_indexes(sqlite3_value* map, int bound);

// Instances packed as variable-length integers, each offset as the step from the one before
// in its column: two or three bytes an instance rather than twelve.
void pack_instance(const PhraseInstance& instance, const PhraseInstance* previous,
                   std::string& packed);
std::vector<PhraseInstance> unpack_instances(std::string_view packed);

// Registers lirk_phrases, lirk_rank and lirk_collect through FTS5's extension API; false when
// it refuses one.
bool register_rank_functions(fts5_api* api);

}  // namespace lirk_mcp::store
