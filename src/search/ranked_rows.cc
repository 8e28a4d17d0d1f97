/*
 * Holds every row a ranking pass scores, plus a bounded set of the best ones, and decodes packed
 * phrase instances. add appends each row and keeps the `keep` best in a heap whose front is the
 * one that sorts last, dropping that row's saved data when it is evicted. sort then orders only
 * the best prefix, and at finishes the order lazily when asked for an index beyond it.
 */
#include "search/ranked_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lirk_mcp::search {
namespace {

std::int64_t get_varint(std::string_view in, std::size_t& pos) {
  std::uint64_t bits = 0;
  // Little-endian groups of 7 bits, with the high bit set on every byte but the last; reading
  // stops at the end of input or after ten bytes.
  for (int shift = 0; pos < in.size() && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[pos++]);
    bits |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  // Zigzag decoding: 0 gives 0, 1 gives -1, 2 gives 1, 3 gives -2.
  return static_cast<std::int64_t>(bits >> 1) ^ -static_cast<std::int64_t>(bits & 1);
}

}  // namespace

std::vector<PhraseInstance> unpack_instances(std::string_view packed) {
  std::vector<PhraseInstance> instances;
  std::size_t pos = 0;
  while (pos < packed.size()) {
    PhraseInstance instance;
    instance.phrase = static_cast<int>(get_varint(packed, pos));
    instance.column = static_cast<int>(get_varint(packed, pos));
    const std::int64_t offset = get_varint(packed, pos);
    // The offset is a delta from the previous instance when the column repeats, and absolute
    // otherwise: offsets 3 then 2 in one column give 3 and 5.
    const bool same_column = !instances.empty() && instances.back().column == instance.column;
    instance.offset = static_cast<int>(same_column ? instances.back().offset + offset : offset);
    instances.push_back(instance);
  }
  return instances;
}

bool RankedRows::before(const Row& a, const Row& b) {
  const bool a_null = std::isnan(a.score);
  const bool b_null = std::isnan(b.score);
  // A NaN score sorts before every number; equal scores, and two NaNs, fall back to rowid order.
  if (a_null != b_null) return a_null;
  if (!a_null && a.score != b.score) return a.score < b.score;
  return a.rowid < b.rowid;
}

bool RankedRows::add(Row row) {
  rows_.push_back(row);
  // Every row is still listed, but with keep at 0 none is ranked among the best.
  if (keep_ == 0) return false;
  if (best_.size() == keep_) {
    // Rows come in rowid order, so a row equal to the worst kept one comes after it.
    if (!before(row, best_.front())) return false;
    std::pop_heap(best_.begin(), best_.end(), before);
    // The evicted row's saved data is erased along with it.
    saved_.erase(best_.back().rowid);
    best_.pop_back();
  }
  best_.push_back(row);
  std::push_heap(best_.begin(), best_.end(), before);
  return true;
}

void RankedRows::keep(std::int64_t rowid, Saved saved) {
  saved_.insert_or_assign(rowid, std::move(saved));
}

void RankedRows::sort() {
  // A search mostly lists rows among the best it kept: those are put in order first, the
  // others only when a walk reaches them.
  sorted_ = std::min(keep_, rows_.size());
  const auto middle = rows_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  std::nth_element(rows_.begin(), middle, rows_.end(), before);
  std::sort(rows_.begin(), middle, before);
}

const RankedRows::Row& RankedRows::at(std::size_t index) {
  // The first index past the sorted part sorts the rest once; sorted_ then covers every row, so
  // later calls skip this.
  if (index >= sorted_) {
    std::sort(rows_.begin() + static_cast<std::ptrdiff_t>(sorted_), rows_.end(), before);
    sorted_ = rows_.size();
  }
  return rows_[index];
}

const RankedRows::Saved* RankedRows::saved(std::int64_t rowid) const {
  const auto found = saved_.find(rowid);
  return found == saved_.end() ? nullptr : &found->second;
}

}  // namespace lirk_mcp::search
