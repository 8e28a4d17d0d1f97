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

namespace packing {

// Zigzag: small magnitudes of either sign take few bytes.
inline void put_varint(std::int64_t value, std::string& out) {
  auto bits = (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
  while (bits >= 0x80) {
    out.push_back(static_cast<char>((bits & 0x7F) | 0x80));
    bits >>= 7;
  }
  out.push_back(static_cast<char>(bits));
}

}  // namespace packing

// Instances packed as variable-length integers, each offset as the step from the one before
// in its column: two or three bytes an instance rather than twelve. A common word's best rows
// hold hundreds of thousands, and a pass packs each of them: inline, so that the pass's loop
// over a row's instances pays no call per instance.
inline void pack_instance(const PhraseInstance& instance, const PhraseInstance* previous,
                          std::string& packed) {
  const bool same_column = previous != nullptr && previous->column == instance.column;
  packing::put_varint(instance.phrase, packed);
  packing::put_varint(instance.column, packed);
  packing::put_varint(
      same_column ? static_cast<std::int64_t>(instance.offset) - previous->offset : instance.offset,
      packed);
}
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
