#pragma once
// What the summarization brief needs to know about one conversation: the brief's input,
// which the store fills in one snapshot read. It lives here, beside the brief, so that the
// store depends on the summarizer's input and never the other way round.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirk_mcp::summarize {

struct SummarySpeaker {
  std::string id;  // the speaker id as decode_uuid gives it
  std::string label;
};

struct SummarySegment {
  std::string text;
  std::optional<std::string> speaker;  // a SummarySpeaker id, absent when the segment has none
  std::int64_t sort_order = 0;
};

// The transcript's segments: the texts back to back in a few buffers and each speaker id
// once, so that ten thousand segments are a handful of allocations, not a string or two per
// segment. The buffers are of a size the heap keeps and hands out again, so a long
// transcript's texts are not mapped and faulted in afresh on every call.
class SummarySegments {
 public:
  static constexpr std::int32_t kNoSpeaker = -1;
  static constexpr std::size_t kBufferBytes = 128 * 1024;
  struct Entry {
    std::size_t buffer = 0;
    std::size_t text_begin = 0;
    std::size_t text_size = 0;
    std::int32_t speaker = kNoSpeaker;  // a number from speaker(): equal ids, equal numbers
    std::int64_t sort_order = 0;
  };

  SummarySegments() = default;
  SummarySegments(std::initializer_list<SummarySegment> segments) {
    for (const SummarySegment& segment : segments) push_back(segment);
  }
  SummarySegments(const std::vector<SummarySegment>& segments) {  // NOLINT: a list converts
    for (const SummarySegment& segment : segments) push_back(segment);
  }

  void reserve(std::size_t count) { entries_.reserve(count); }

  // A speaker id, kept once: the number add() takes for it.
  std::int32_t speaker(std::string_view id) {
    for (std::size_t i = 0; i < speakers_.size(); ++i) {
      if (speakers_[i] == id) return static_cast<std::int32_t>(i);
    }
    speakers_.emplace_back(id);
    return static_cast<std::int32_t>(speakers_.size() - 1);
  }
  void add(std::string_view text, std::int32_t speaker, std::int64_t sort_order) {
    if (texts_.empty() || texts_.back().size() + text.size() > texts_.back().capacity()) {
      texts_.emplace_back().reserve(text.size() > kBufferBytes ? text.size() : kBufferBytes);
    }
    std::string& buffer = texts_.back();
    entries_.push_back(Entry{texts_.size() - 1, buffer.size(), text.size(), speaker, sort_order});
    buffer.append(text);
  }
  void push_back(const SummarySegment& segment) {
    add(segment.text, segment.speaker ? speaker(*segment.speaker) : kNoSpeaker, segment.sort_order);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::string_view text(const Entry& entry) const {
    return std::string_view(texts_[entry.buffer]).substr(entry.text_begin, entry.text_size);
  }
  // The ids by number.
  const std::vector<std::string>& speaker_ids() const { return speakers_; }

  // A copy of segment `index`.
  SummarySegment operator[](std::size_t index) const {
    const Entry& entry = entries_[index];
    return SummarySegment{
        std::string(text(entry)),
        entry.speaker == kNoSpeaker
            ? std::nullopt
            : std::optional<std::string>(speakers_[static_cast<std::size_t>(entry.speaker)]),
        entry.sort_order};
  }
  SummarySegment back() const { return (*this)[size() - 1]; }

 private:
  std::vector<Entry> entries_;
  std::vector<std::string> texts_;  // filled in turn, each up to kBufferBytes (or one text)
  std::vector<std::string> speakers_;
};

struct SummaryContext {
  std::optional<std::string> title;     // already through title_hint
  std::optional<std::string> language;  // as stored
  std::optional<std::string> notes;     // already through trimmed_non_empty
  std::vector<std::string> participants;
  std::vector<SummarySpeaker> speakers;
  SummarySegments segments;
  bool truncated = false;
};

}  // namespace lirk_mcp::summarize
