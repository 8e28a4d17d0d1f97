#pragma once
// The records the tools hand to clients, and their exact JSON form: members in declaration
// order, absent optionals left out, compact.

#include <cstdint>
#include <optional>
#include <string>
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
  std::vector<Segment> segments;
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
