// Conversation detail: transcript reading, person-name resolution and the whole-conversation
// read.

#include <algorithm>
#include <string>
#include <unordered_map>

#include "store/attendees.h"
#include "store/conversions.h"
#include "store/queries.h"
#include "store/read_store.h"

namespace lirk_mcp::store {
namespace {

constexpr std::int64_t kDetailSegmentLimit = 2000;

constexpr const char* kTranscriptIdSql = "SELECT id FROM transcript WHERE lirkId = ?1";
constexpr const char* kSegmentCountSql =
    "SELECT COUNT(*) FROM transcriptSegment WHERE transcriptId = ?1";
constexpr const char* kSegmentsSql =
    "SELECT speakerId, startTime, endTime, text, sortOrder FROM transcriptSegment WHERE "
    "transcriptId = ?1 ORDER BY sortOrder LIMIT ?2";

// Follows active merges from alias to canonical and takes the canonical person reached in
// the most steps. Active merges can form a cycle (A into B and B into A), and every step
// of the walk has a new depth, so the walk is bounded: a chain without a cycle never takes
// more steps than there are active merges, and a walk one step longer than that proves a
// cycle. When the walk finds no canonical end but ran into a cycle, the start person's own
// row (depth 0) is the answer; on data without cycles that row never qualifies, so the
// answer is exactly that of the unbounded walk.
constexpr const char* kPersonNameSql =
    "WITH RECURSIVE ancestry(id, depth) AS (SELECT ?1, 0 UNION SELECT "
    "personMerge.canonicalPersonId, ancestry.depth + 1 FROM personMerge JOIN ancestry ON "
    "personMerge.aliasPersonId = ancestry.id WHERE personMerge.undoneAt IS NULL AND "
    "ancestry.depth <= (SELECT COUNT(*) FROM personMerge WHERE personMerge.undoneAt IS NULL)) "
    "SELECT person.name FROM ancestry JOIN person ON person.id = ancestry.id WHERE NOT EXISTS "
    "(SELECT 1 FROM personMerge WHERE personMerge.aliasPersonId = ancestry.id AND "
    "personMerge.undoneAt IS NULL) OR (ancestry.depth = 0 AND EXISTS (SELECT 1 FROM ancestry AS "
    "walk WHERE walk.depth > (SELECT COUNT(*) FROM personMerge WHERE personMerge.undoneAt IS "
    "NULL))) ORDER BY ancestry.depth DESC LIMIT 1";

constexpr const char* kConversationSql =
    "SELECT title, date, duration, notes, status, detectedLanguage FROM lirk WHERE id = ?1";
constexpr const char* kEventSql =
    "SELECT title, startDate, endDate, attendees, meetingLink FROM calendarEvent WHERE lirkId = "
    "?1";
constexpr const char* kSpeakersSql =
    "SELECT id, label, personId FROM lirkSpeaker WHERE lirkId = ?1 ORDER BY sortOrder";

// Decodes the speaker ids of a transcript's segments. A transcript has a handful of speakers
// over thousands of segments, in runs: an id equal to the previous row's is not decoded again.
class SpeakerIdDecoder {
 public:
  std::string decode(sqlite3_value* value) {
    const int type = sqlite3_value_type(value);
    std::string_view bytes;
    if (type == SQLITE_BLOB || type == SQLITE_TEXT) {
      const void* data =
          type == SQLITE_BLOB ? sqlite3_value_blob(value) : sqlite3_value_text(value);
      if (data != nullptr) {
        bytes = {static_cast<const char*>(data),
                 static_cast<std::size_t>(sqlite3_value_bytes(value))};
      }
    }
    if (type != type_ || bytes != bytes_) {
      type_ = type;
      bytes_.assign(bytes);
      decoded_ = decode_uuid(value);
    }
    return decoded_;
  }

 private:
  int type_ = 0;       // the previous row's kind; 0, no SQLite type, before the first row
  std::string bytes_;  // the previous row's stored id
  std::string decoded_;
};

Result<std::optional<dto::EventContext>> read_event(sqlite3* db, std::span<const std::uint8_t> id) {
  LIRK_ASSIGN_OR_RETURN(Statement statement, prepare_for_id(db, kEventSql, id));
  LIRK_ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::nullopt;
  dto::EventContext event;
  LIRK_ASSIGN_OR_RETURN(event.title, statement.required_text(0));
  LIRK_ASSIGN_OR_RETURN(const std::string start, statement.required_text(1));
  event.start = iso8601(start);
  LIRK_ASSIGN_OR_RETURN(const std::string end, statement.required_text(2));
  event.end = iso8601(end);
  LIRK_ASSIGN_OR_RETURN(const std::string attendees, statement.required_text(3));
  event.attendees = decode_attendees(attendees);
  LIRK_ASSIGN_OR_RETURN(event.meeting_link, statement.optional_text(4));
  return event;
}

}  // namespace

Result<Statement> prepare_for_id(sqlite3* db, std::string_view sql,
                                 std::span<const std::uint8_t> id) {
  LIRK_ASSIGN_OR_RETURN(Statement statement, Statement::prepare(db, sql));
  LIRK_RETURN_IF_ERROR(statement.bind_blob(1, id));
  return statement;
}

Result<std::vector<SpeakerRow>> read_speakers(sqlite3* db, std::span<const std::uint8_t> id) {
  LIRK_ASSIGN_OR_RETURN(Statement statement, prepare_for_id(db, kSpeakersSql, id));
  std::vector<SpeakerRow> speakers;
  while (true) {
    LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
    if (!more) return speakers;
    SpeakerRow& speaker = speakers.emplace_back();
    speaker.id = decode_uuid(statement.value(0));
    LIRK_ASSIGN_OR_RETURN(speaker.label, statement.required_text(1));
    LIRK_ASSIGN_OR_RETURN(speaker.person_id, statement.optional_blob(2));
  }
}

Result<std::int64_t> read_transcript(sqlite3* db, std::span<const std::uint8_t> id,
                                     std::int64_t limit, const SegmentSink& sink) {
  std::vector<std::uint8_t> transcript_id;
  {
    LIRK_ASSIGN_OR_RETURN(Statement statement, prepare_for_id(db, kTranscriptIdSql, id));
    LIRK_ASSIGN_OR_RETURN(const bool found, statement.step());
    if (!found) return 0;  // no transcript: no segments, a count of 0
    LIRK_ASSIGN_OR_RETURN(transcript_id, statement.blob(0));
  }
  std::int64_t total = 0;
  {
    LIRK_ASSIGN_OR_RETURN(Statement statement, prepare_for_id(db, kSegmentCountSql, transcript_id));
    LIRK_ASSIGN_OR_RETURN(const bool counted, statement.step());
    if (!counted) return Error("the segment count returned no row");
    LIRK_ASSIGN_OR_RETURN(total, statement.integer(0));
  }
  LIRK_ASSIGN_OR_RETURN(Statement statement, prepare_for_id(db, kSegmentsSql, transcript_id));
  LIRK_RETURN_IF_ERROR(statement.bind_integer(2, limit));
  sink.expect(static_cast<std::size_t>(std::clamp<std::int64_t>(total, 0, limit)));
  SpeakerIdDecoder speaker_ids;
  while (true) {
    LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
    if (!more) return total;
    RawSegment segment;
    if (sqlite3_value_type(statement.value(0)) != SQLITE_NULL) {
      segment.speaker = speaker_ids.decode(statement.value(0));
    }
    segment.start = lenient_seconds(statement.value(1));
    segment.end = lenient_seconds(statement.value(2));
    LIRK_ASSIGN_OR_RETURN(segment.text, statement.required_text(3));
    LIRK_ASSIGN_OR_RETURN(segment.sort_order, statement.integer(4));
    sink.take(std::move(segment));
  }
}

Result<TranscriptSegments> transcript_segments(sqlite3* db, std::span<const std::uint8_t> id,
                                               std::int64_t limit) {
  TranscriptSegments result;
  const SegmentSink sink{
      [&result](std::size_t count) { result.segments.reserve(count); },
      [&result](RawSegment&& segment) { result.segments.push_back(std::move(segment)); }};
  LIRK_ASSIGN_OR_RETURN(result.total, read_transcript(db, id, limit, sink));
  return result;
}

Result<std::optional<std::string>> person_name(sqlite3* db,
                                               std::span<const std::uint8_t> person_id) {
  LIRK_ASSIGN_OR_RETURN(Statement statement, prepare_for_id(db, kPersonNameSql, person_id));
  LIRK_ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::nullopt;
  return statement.required_text(0);
}

Result<std::optional<dto::ConversationDetail>> ReadStore::get_conversation(const Uuid& id) {
  sqlite3* db = connection_.get();
  LIRK_ASSIGN_OR_RETURN(const ReadTransaction snapshot, ReadTransaction::begin(db));

  dto::ConversationDetail detail;
  std::string stored_notes;
  {
    LIRK_ASSIGN_OR_RETURN(Statement statement, prepare_for_id(db, kConversationSql, id_bytes(id)));
    LIRK_ASSIGN_OR_RETURN(const bool found, statement.step());
    if (!found) return std::nullopt;
    LIRK_ASSIGN_OR_RETURN(detail.title, statement.required_text(0));
    LIRK_ASSIGN_OR_RETURN(const std::string date, statement.required_text(1));
    detail.date = iso8601(date);
    detail.duration_seconds = lenient_seconds(statement.value(2));
    LIRK_ASSIGN_OR_RETURN(stored_notes, statement.required_text(3));
    LIRK_ASSIGN_OR_RETURN(detail.status, statement.required_text(4));
    LIRK_ASSIGN_OR_RETURN(detail.language, statement.optional_text(5));
  }

  LIRK_ASSIGN_OR_RETURN(TranscriptSegments transcript,
                        transcript_segments(db, id_bytes(id), kDetailSegmentLimit));
  LIRK_ASSIGN_OR_RETURN(detail.summary, get_summary(id));
  LIRK_ASSIGN_OR_RETURN(detail.event, read_event(db, id_bytes(id)));
  LIRK_ASSIGN_OR_RETURN(std::vector<SpeakerRow> speakers, read_speakers(db, id_bytes(id)));

  std::unordered_map<std::string, std::string> display_names;
  for (SpeakerRow& speaker : speakers) {
    std::optional<std::string> person;
    if (speaker.person_id) {
      LIRK_ASSIGN_OR_RETURN(person, person_name(db, *speaker.person_id));
    }
    // A later speaker with the same id replaces the earlier one.
    display_names.insert_or_assign(std::move(speaker.id), person.value_or(speaker.label));
    detail.speakers.push_back(dto::Speaker{std::move(speaker.label), std::move(person)});
  }

  detail.segments.reserve(transcript.segments.size());
  // Segments come in runs by one speaker: the previous lookup mostly answers the next.
  const std::string* looked_up = nullptr;
  const std::string* display_name = nullptr;
  for (RawSegment& raw : transcript.segments) {
    dto::Segment segment{raw.start, raw.end, std::nullopt, std::move(raw.text)};
    if (raw.speaker) {
      if (looked_up == nullptr || *looked_up != *raw.speaker) {
        const auto found = display_names.find(*raw.speaker);
        display_name = found != display_names.end() ? &found->second : nullptr;
        looked_up = &*raw.speaker;
      }
      if (display_name != nullptr) segment.speaker = *display_name;
    }
    detail.segments.push_back(std::move(segment));
  }

  detail.id = format_uuid_upper(id);
  if (!stored_notes.empty()) detail.notes = std::move(stored_notes);
  detail.segment_count = transcript.total;
  detail.segments_truncated = transcript.total > static_cast<std::int64_t>(detail.segments.size());
  return detail;
}

}  // namespace lirk_mcp::store
