/*
 * Writes the records as JSON objects through JsonWriter, with keys in a fixed order and absent
 * optional members left out. Segments keeps its segments packed. Speaker names are stored once and
 * referred to by index, and texts are appended into shared string buffers. Each entry records its
 * buffer, offset, length and speaker index. operator[] rebuilds a Segment as a copy, while
 * write_json writes straight from the packed form.
 */
#include "dto/records.h"

#include <algorithm>

namespace lirk_mcp::dto {
namespace {

void write_optional(JsonWriter& writer, const char* name, const std::optional<std::string>& value) {
  // An absent value leaves out the key as well, rather than writing null.
  if (!value) return;
  writer.key(name);
  writer.string(*value);
}

void write_strings(JsonWriter& writer, const std::vector<std::string>& values) {
  writer.begin_array();
  for (const std::string& value : values) writer.string(value);
  writer.end_array();
}

// The members every conversation record starts with, in their order; the caller opens and
// closes the object.
void write_conversation_members(JsonWriter& writer, const ConversationSummary& record) {
  // Shared with ConversationDetail, so both kinds of record begin with the same members in the
  // same order.
  writer.key("id");
  writer.string(record.id);
  writer.key("title");
  writer.string(record.title);
  writer.key("date");
  writer.string(record.date);
  writer.key("durationSeconds");
  writer.number(record.duration_seconds);
  writer.key("status");
  writer.string(record.status);
  write_optional(writer, "language", record.language);
}

}  // namespace

void write_json(JsonWriter& writer, const ConversationSummary& record) {
  writer.begin_object();
  write_conversation_members(writer, record);
  writer.end_object();
}

void write_json(JsonWriter& writer, const SearchHit& record) {
  writer.begin_object();
  writer.key("conversation");
  // The conversation is written as a full nested object.
  write_json(writer, record.conversation);
  writer.key("snippet");
  writer.string(record.snippet);
  writer.end_object();
}

void write_json(JsonWriter& writer, const Segment& record) {
  writer.begin_object();
  writer.key("start");
  writer.number(record.start);
  writer.key("end");
  writer.number(record.end);
  write_optional(writer, "speaker", record.speaker);
  writer.key("text");
  writer.string(record.text);
  writer.end_object();
}

Segments::Segments(std::initializer_list<Segment> segments) {
  for (const Segment& segment : segments) push_back(segment);
}

void Segments::reserve(std::size_t count) { entries_.reserve(count); }

// A linear search hands out indexes in first-seen order: the names "A", "B", "A" give 0, 1, 0, so
// each distinct name is stored once.
std::int32_t Segments::speaker(std::string_view name) {
  for (std::size_t i = 0; i < speakers_.size(); ++i) {
    if (speakers_[i] == name) return static_cast<std::int32_t>(i);
  }
  speakers_.emplace_back(name);
  return static_cast<std::int32_t>(speakers_.size() - 1);
}

void Segments::add(double start, double end, std::int32_t speaker, std::string_view text) {
  // A new buffer is started when the text does not fit the current one's capacity, so appends
  // never grow a buffer. A text longer than kBufferBytes gets a buffer exactly its own size.
  if (texts_.empty() || texts_.back().size() + text.size() > texts_.back().capacity()) {
    texts_.emplace_back().reserve(std::max(kBufferBytes, text.size()));
  }
  std::string& buffer = texts_.back();
  // The text's offset is the buffer's size before the append.
  entries_.push_back(Entry{start, end, texts_.size() - 1, buffer.size(), text.size(), speaker});
  buffer.append(text);
}

void Segments::push_back(const Segment& segment) {
  // A segment without a speaker is stored as kNoSpeaker.
  add(segment.start, segment.end, segment.speaker ? speaker(*segment.speaker) : kNoSpeaker,
      segment.text);
}

Segment Segments::operator[](std::size_t index) const {
  // The speaker name and text are copied out, so the Segment returned holds none of the buffers.
  const Entry& entry = entries_[index];
  return Segment{
      entry.start, entry.end,
      entry.speaker == kNoSpeaker
          ? std::nullopt
          : std::optional<std::string>(speakers_[static_cast<std::size_t>(entry.speaker)]),
      std::string(text_of(entry))};
}

// Writes the same keys in the same order as write_json for a Segment, without building Segment
// copies.
void Segments::write_json(JsonWriter& writer) const {
  writer.begin_array();
  for (const Entry& entry : entries_) {
    writer.begin_object();
    writer.key("start");
    writer.number(entry.start);
    writer.key("end");
    writer.number(entry.end);
    // Entries without a speaker leave out the key, as write_optional does for a Segment.
    if (entry.speaker != kNoSpeaker) {
      writer.key("speaker");
      writer.string(speakers_[static_cast<std::size_t>(entry.speaker)]);
    }
    writer.key("text");
    writer.string(text_of(entry));
    writer.end_object();
  }
  writer.end_array();
}

void write_json(JsonWriter& writer, const Speaker& record) {
  writer.begin_object();
  writer.key("label");
  writer.string(record.label);
  write_optional(writer, "person", record.person);
  writer.end_object();
}

void write_json(JsonWriter& writer, const Summary& record) {
  writer.begin_object();
  writer.key("text");
  writer.string(record.text);
  writer.key("language");
  writer.string(record.language);
  writer.key("isStale");
  writer.boolean(record.is_stale);
  writer.key("partial");
  writer.boolean(record.partial);
  writer.key("createdAt");
  writer.string(record.created_at);
  writer.end_object();
}

void write_json(JsonWriter& writer, const EventContext& record) {
  writer.begin_object();
  writer.key("title");
  writer.string(record.title);
  writer.key("start");
  writer.string(record.start);
  writer.key("end");
  writer.string(record.end);
  writer.key("attendees");
  // Attendees are always written as an array, which is empty when there are none.
  write_strings(writer, record.attendees);
  write_optional(writer, "meetingLink", record.meeting_link);
  writer.end_object();
}

void write_json(JsonWriter& writer, const ConversationDetail& record) {
  writer.begin_object();
  write_conversation_members(writer, record);
  write_optional(writer, "notes", record.notes);
  // Summary and event appear as nested objects only when present.
  if (record.summary) {
    writer.key("summary");
    write_json(writer, *record.summary);
  }
  if (record.event) {
    writer.key("event");
    write_json(writer, *record.event);
  }
  writer.key("speakers");
  write_json(writer, record.speakers);
  writer.key("segmentCount");
  // segmentCount comes from its own field rather than from the size of `segments`, and is written
  // next to the truncation flag.
  writer.integer(record.segment_count);
  writer.key("segmentsTruncated");
  writer.boolean(record.segments_truncated);
  writer.key("segments");
  record.segments.write_json(writer);
  writer.end_object();
}

void write_json(JsonWriter& writer, const Person& record) {
  writer.begin_object();
  writer.key("id");
  writer.string(record.id);
  writer.key("name");
  writer.string(record.name);
  writer.key("emails");
  // Emails are always written as an array, which may be empty.
  write_strings(writer, record.emails);
  writer.key("conversationCount");
  writer.integer(record.conversation_count);
  writer.end_object();
}

}  // namespace lirk_mcp::dto
