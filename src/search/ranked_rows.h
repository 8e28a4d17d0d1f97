#pragma once
// What a ranking pass keeps of the rows it scores: every matching row's score, in the order
// the search statement would list them, and the phrase instances of the best rows so far, so
// that their snippets can be cut later by rowid without running the query again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lirk_mcp::search {

// One phrase instance of a row, as FTS5's xInst gives it.
struct PhraseInstance {
  int phrase = 0;
  int column = 0;
  int offset = 0;  // token position within the column
};

// Instances packed as variable-length integers, each offset as the step from the one before
// in its column: two or three bytes an instance rather than twelve. A common word's best rows
// hold hundreds of thousands.
void pack_instance(const PhraseInstance& instance, const PhraseInstance* previous,
                   std::string& packed);
std::vector<PhraseInstance> unpack_instances(std::string_view packed);

// The rows of one pass. A common prefix costs FTS5 a merge of every word it starts; a pass
// pays it once, and sorts two numbers per row rather than joined rows.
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

  // What a snippet needs of a row that a statement without the query cannot give.
  struct Saved {
    std::string instances;          // packed (pack_instance), each phrase its term's index
    std::vector<int> column_sizes;  // in tokens
  };
  void keep(std::int64_t rowid, Saved saved);

  // Puts the rows in relevance order, to be read with `at`.
  void sort();
  std::size_t size() const { return rows_.size(); }
  // The row at `index` in relevance order (after `sort`).
  const Row& at(std::size_t index);
  // What was kept of the row, when it was among the best; null otherwise.
  const Saved* saved(std::int64_t rowid) const;

 private:
  std::size_t keep_;
  std::vector<Row> rows_;
  std::size_t sorted_ = 0;  // rows_ is in order up to here; the rest all come after
  std::vector<Row> best_;   // a heap, worst on top
  std::unordered_map<std::int64_t, Saved> saved_;
};

}  // namespace lirk_mcp::search
