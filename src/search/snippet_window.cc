#include "search/snippet_window.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace lirk_mcp::search {
namespace {

using Instance = PhraseInstance;

// What FTS5 answers for a position list that points past the end of its row.
constexpr int kCorrupt = SQLITE_CORRUPT_VTAB;

// The built-in's own scoring of the window [start, start + tokens): 1000 for each phrase seen
// in it, 1 for each further instance, both times the phrase's weight; `adjusted` gets the
// window moved to centre its matches and kept inside the column. Walks every instance:
// quadratic when called per instance, so used only when the linear walk below cannot be.
int reference_score(const std::vector<Instance>& instances, const Phrases& phrases, int column,
                    int column_size, int start, int tokens, int* adjusted) {
  std::vector<unsigned char> seen(phrases.sizes.size(), 0);
  const std::int64_t end = static_cast<std::int64_t>(start) + tokens;
  int score = 0;
  int first = -1;
  int last = 0;
  for (const Instance& instance : instances) {
    if (instance.column != column || instance.offset < start || instance.offset >= end) continue;
    const auto phrase = static_cast<std::size_t>(instance.phrase);
    score += phrases.weights[phrase] * (seen[phrase] ? 1 : 1000);
    seen[phrase] = 1;
    if (first < 0) first = instance.offset;
    last = instance.offset + phrases.sizes[phrase];
  }
  if (adjusted != nullptr) {
    std::int64_t at = first - (tokens - (last - first)) / 2;
    if (at + tokens > column_size) at = column_size - tokens;
    if (at < 0) at = 0;
    *adjusted = static_cast<int>(at);
  }
  return score;
}

// A window sliding forward over one column's instances (in position order): keeps the
// instances whose offset lies in [start, start + tokens) and the weights of the distinct
// phrases they hold. Both ends only move forward, so scoring every candidate costs linear
// time in all.
class SlidingWindow {
 public:
  SlidingWindow(const std::vector<Instance>& instances, const Phrases& phrases)
      : instances_(instances),
        phrases_(phrases),
        counts_(std::make_unique<int[]>(phrases.sizes.size())) {}

  // Moves the window to start at `start` (never earlier than the last call) and scores it
  // like reference_score.
  int score(int start, int tokens, int column_size, int* adjusted) {
    const std::int64_t end = static_cast<std::int64_t>(start) + tokens;
    while (high_ < instances_.size() && instances_[high_].offset < end) add(instances_[high_++]);
    // Every instance before `high_` lies before `end`, so the ones before `start` are a prefix.
    while (low_ < high_ && instances_[low_].offset < start) remove(instances_[low_++]);
    if (adjusted != nullptr) {
      int first = -1;
      int last = 0;
      if (high_ > low_) {
        first = instances_[low_].offset;
        const Instance& final_instance = instances_[high_ - 1];
        last =
            final_instance.offset + phrases_.sizes[static_cast<std::size_t>(final_instance.phrase)];
      }
      std::int64_t at = first - (tokens - (last - first)) / 2;
      if (at + tokens > column_size) at = column_size - tokens;
      if (at < 0) at = 0;
      *adjusted = static_cast<int>(at);
    }
    return seen_ * 1000 + (weighted_ - seen_);
  }

 private:
  void add(const Instance& instance) {
    const auto phrase = static_cast<std::size_t>(instance.phrase);
    if (counts_[phrase]++ == 0) seen_ += phrases_.weights[phrase];
    weighted_ += phrases_.weights[phrase];
  }
  void remove(const Instance& instance) {
    const auto phrase = static_cast<std::size_t>(instance.phrase);
    if (--counts_[phrase] == 0) seen_ -= phrases_.weights[phrase];
    weighted_ -= phrases_.weights[phrase];
  }

  const std::vector<Instance>& instances_;
  const Phrases& phrases_;
  std::unique_ptr<int[]> counts_;  // instances of each phrase in the window
  int seen_ = 0;                   // the weights of the phrases in the window
  int weighted_ = 0;               // the weights of the instances in the window
  std::size_t low_ = 0;
  std::size_t high_ = 0;
};

}  // namespace

int choose_in_column(const std::vector<Instance>& instances, const Phrases& phrases, int column,
                     int column_size, const std::vector<int>& firsts, int tokens, Choice& best) {
  std::vector<Instance> in_column;
  for (const Instance& instance : instances) {
    if (instance.column == column) in_column.push_back(instance);
  }
  const bool in_order =
      std::is_sorted(in_column.begin(), in_column.end(),
                     [](const Instance& a, const Instance& b) { return a.offset < b.offset; });
  const bool linear = in_order && tokens > 0;
  SlidingWindow around(in_column, phrases);
  SlidingWindow from_sentence(in_column, phrases);
  std::size_t sentence = 0;
  for (const Instance& instance : in_column) {
    const int at = instance.offset;
    if (at > column_size) return kCorrupt;
    int adjusted = 0;
    const int score =
        linear ? around.score(at, tokens, column_size, &adjusted)
               : reference_score(in_column, phrases, column, column_size, at, tokens, &adjusted);
    if (score > best.score) best = Choice{score, column, adjusted, column_size};

    if (!firsts.empty() && column_size > tokens) {
      while (sentence + 1 < firsts.size() && firsts[sentence + 1] <= at) ++sentence;
      const int sentence_start = firsts[sentence];
      if (sentence_start < at) {
        int sentence_score = linear
                                 ? from_sentence.score(sentence_start, tokens, column_size, nullptr)
                                 : reference_score(in_column, phrases, column, column_size,
                                                   sentence_start, tokens, nullptr);
        sentence_score += sentence_start == 0 ? 120 : 100;
        if (sentence_score > best.score) {
          best = Choice{sentence_score, column, sentence_start, column_size};
        }
      }
    }
  }
  return SQLITE_OK;
}

}  // namespace lirk_mcp::search
