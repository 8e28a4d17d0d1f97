// Conversation detail: transcript reading, person-name resolution and the whole-conversation
// read.

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>

#include "base/text.h"
#include "sqlite/conversions.h"
#include "store/attendees.h"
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

// Numbers the speaker ids of a transcript's segments: each distinct stored id is decoded
// once, and ids that decode alike share a number. Segments come in runs by one speaker, so
// the previous row's id answers most rows with one comparison.
class SpeakerNumbers {
 public:
  std::int32_t number(sqlite3_value* value) {
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL) return SegmentRow::kNoSpeaker;
    if (type != SQLITE_BLOB && type != SQLITE_TEXT) return intern(decode_uuid(value));
    const void* data = type == SQLITE_BLOB ? sqlite3_value_blob(value) : sqlite3_value_text(value);
    const std::string_view bytes =
        data == nullptr ? std::string_view()
                        : std::string_view(static_cast<const char*>(data),
                                           static_cast<std::size_t>(sqlite3_value_bytes(value)));
    if (previous_ != SegmentRow::kNoSpeaker && type == previous_type_ && bytes == previous_bytes_) {
      return previous_;
    }
    std::string stored(1, static_cast<char>(type));
    stored.append(bytes);
    auto [found, added] = by_stored_.try_emplace(std::move(stored), 0);
    if (added) found->second = intern(decode_uuid(value));
    previous_ = found->second;
    previous_type_ = type;
    previous_bytes_.assign(bytes);
    return previous_;
  }

  const std::string& id(std::int32_t number) const {
    return ids_[static_cast<std::size_t>(number)];
  }

 private:
  std::int32_t intern(std::string decoded) {
    auto [found, added] =
        by_decoded_.try_emplace(std::move(decoded), static_cast<std::int32_t>(ids_.size()));
    if (added) ids_.push_back(found->first);
    return found->second;
  }

  std::int32_t previous_ = SegmentRow::kNoSpeaker;
  int previous_type_ = SQLITE_NULL;
  std::string previous_bytes_;
  std::unordered_map<std::string, std::int32_t> by_stored_;   // type byte + stored bytes
  std::unordered_map<std::string, std::int32_t> by_decoded_;  // decoded id -> number
  std::deque<std::string> ids_;                               // by number; never moves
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
  SpeakerNumbers speakers;
  std::string repaired;  // a text with invalid UTF-8, replaced
  while (true) {
    LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
    if (!more) return total;
    SegmentRow segment;
    segment.speaker = speakers.number(statement.value(0));
    if (segment.speaker != SegmentRow::kNoSpeaker)
      segment.speaker_id = &speakers.id(segment.speaker);
    segment.start = lenient_seconds(statement.value(1));
    segment.end = lenient_seconds(statement.value(2));
    sqlite3_value* text = statement.value(3);
    if (sqlite3_value_type(text) != SQLITE_TEXT) {
      return std::move(statement.required_text(3)).error();  // the column-type error
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(text));
    segment.text = std::string_view(bytes != nullptr ? bytes : "",
                                    static_cast<std::size_t>(sqlite3_value_bytes(text)));
    if (!is_valid_utf8(segment.text)) {
      repaired = to_valid_utf8(segment.text);
      segment.text = repaired;
    }
    LIRK_ASSIGN_OR_RETURN(segment.sort_order, statement.integer(4));
    sink.take(segment);
  }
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

  // Each segment goes from the row into the detail's one text buffer; each speaker's display
  // name is looked up once, at the speaker's first segment.
  constexpr std::int32_t kNotLookedUp = -2;
  std::vector<std::int32_t> names;  // by the read's speaker number
  const SegmentSink sink{[&detail](std::size_t count) { detail.segments.reserve(count); },
                         [&](const SegmentRow& row) {
                           std::int32_t name = dto::Segments::kNoSpeaker;
                           if (row.speaker != SegmentRow::kNoSpeaker) {
                             const auto number = static_cast<std::size_t>(row.speaker);
                             if (number >= names.size()) names.resize(number + 1, kNotLookedUp);
                             if (names[number] == kNotLookedUp) {
                               const auto found = display_names.find(*row.speaker_id);
                               names[number] = found != display_names.end()
                                                   ? detail.segments.speaker(found->second)
                                                   : dto::Segments::kNoSpeaker;
                             }
                             name = names[number];
                           }
                           detail.segments.add(row.start, row.end, name, row.text);
                         }};
  LIRK_ASSIGN_OR_RETURN(const std::int64_t total,
                        read_transcript(db, id_bytes(id), kDetailSegmentLimit, sink));

  detail.id = format_uuid_upper(id);
  if (!stored_notes.empty()) detail.notes = std::move(stored_notes);
  detail.segment_count = total;
  detail.segments_truncated = total > static_cast<std::int64_t>(detail.segments.size());
  return detail;
}

}  // namespace lirk_mcp::store
