#pragma once
// The records the tools hand to clients, and their exact JSON form: members in declaration
// order, absent optionals left out, compact.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"

namespace lirk_mcp::dto {

// One conversation in a list or a search hit.
struct ConversationSummary {
  std::string id;
  std::string title;
  std::string date;
  double duration_seconds = 0.0;
  std::string status;
  std::optional<std::string> language;
};

struct SearchHit {
  ConversationSummary conversation;
  std::string snippet;
};

struct Segment {
  double start = 0.0;
  double end = 0.0;
  std::optional<std::string> speaker;
  std::string text;
};

// A transcript's segments as a detail carries them: the texts back to back in a few buffers
// and each speaker's name once, so that a long transcript is a handful of allocations, not a
// string or two per segment, and each text goes from the row to the reply with one copy in
// between. The buffers are of a size the heap keeps and hands out again, so a long
// transcript's texts are not mapped and faulted in afresh on every call.
class Segments {
 public:
  Segments() = default;
  Segments(std::initializer_list<Segment> segments);

  // Room for `count` segments.
  void reserve(std::size_t count);
  static constexpr std::size_t kBufferBytes = 128 * 1024;

  // A speaker's name, kept once: the number add() takes for it.
  std::int32_t speaker(std::string_view name);
  // Appends a segment; `speaker` is a number from speaker(), or kNoSpeaker.
  static constexpr std::int32_t kNoSpeaker = -1;
  void add(double start, double end, std::int32_t speaker, std::string_view text);
  void push_back(const Segment& segment);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // A copy of segment `index`.
  Segment operator[](std::size_t index) const;
  Segment front() const { return (*this)[0]; }

  // The JSON array of the segments, as write_json(Segment) writes each.
  void write_json(JsonWriter& writer) const;

 private:
  struct Entry {
    double start = 0.0;
    double end = 0.0;
    std::size_t buffer = 0;
    std::size_t text_begin = 0;
    std::size_t text_size = 0;
    std::int32_t speaker = kNoSpeaker;
  };
  std::string_view text_of(const Entry& entry) const {
    return std::string_view(texts_[entry.buffer]).substr(entry.text_begin, entry.text_size);
  }

  std::vector<Entry> entries_;
  std::vector<std::string> texts_;  // filled in turn, each up to kBufferBytes (or one text)
  std::vector<std::string> speakers_;
};

struct Speaker {
  std::string label;
  std::optional<std::string> person;
};

struct Summary {
  std::string text;
  std::string language;
  bool is_stale = false;
  bool partial = false;
  std::string created_at;
};

struct EventContext {
  std::string title;
  std::string start;
  std::string end;
  std::vector<std::string> attendees;
  std::optional<std::string> meeting_link;
};

// The full answer for one conversation: the summary's members first, in their order, then the
// detail's own.
struct ConversationDetail : ConversationSummary {
  std::optional<std::string> notes;
  std::optional<Summary> summary;
  std::optional<EventContext> event;
  std::vector<Speaker> speakers;
  std::int64_t segment_count = 0;
  bool segments_truncated = false;
  Segments segments;
};

struct Person {
  std::string id;
  std::string name;
  std::vector<std::string> emails;
  std::int64_t conversation_count = 0;
};

void write_json(JsonWriter& writer, const ConversationSummary& record);
void write_json(JsonWriter& writer, const SearchHit& record);
void write_json(JsonWriter& writer, const Segment& record);
void write_json(JsonWriter& writer, const Speaker& record);
void write_json(JsonWriter& writer, const Summary& record);
void write_json(JsonWriter& writer, const EventContext& record);
void write_json(JsonWriter& writer, const ConversationDetail& record);
void write_json(JsonWriter& writer, const Person& record);

// The record (or list of records) as one compact JSON text.
template <typename Record>
std::string to_json(const Record& record) {
  std::string out;
  JsonWriter writer(out);
  write_json(writer, record);
  return out;
}

template <typename Record>
void write_json(JsonWriter& writer, const std::vector<Record>& records) {
  writer.begin_array();
  for (const Record& record : records) write_json(writer, record);
  writer.end_array();
}

}  // namespace lirk_mcp::dto
