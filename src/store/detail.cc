// Conversation detail: transcript reading, person-name resolution, attendee decoding and
// the whole-conversation read.

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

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

// Reads an attendee list strictly: an array whose elements are objects with the optional
// string-or-null members email, displayName and name (other members ignored, whatever they
// hold), or arrays of exactly three such values in that order. A member given twice or of
// another type rejects the whole text.
class AttendeeReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<Attendee> attendees;

  bool null() override { return scalar(std::nullopt); }
  bool boolean(bool) override { return other_value(); }
  bool number_integer(number_integer_t) override { return other_value(); }
  bool number_unsigned(number_unsigned_t) override { return other_value(); }
  bool number_float(number_float_t, const string_t&) override { return other_value(); }
  bool string(string_t& value) override { return scalar(value); }
  bool binary(binary_t&) override { return other_value(); }

  bool start_object(std::size_t) override {
    if (ignored_depth_ > 0 || member_ == Member::Ignored) return enter_ignored();
    if (state_ != State::InList) return false;
    state_ = State::InObject;
    attendees.emplace_back();
    seen_ = {};
    return true;
  }
  bool key(string_t& name) override {
    if (ignored_depth_ > 0) return true;
    if (name == "email") return expect_member(Member::Email);
    if (name == "displayName") return expect_member(Member::DisplayName);
    if (name == "name") return expect_member(Member::Name);
    member_ = Member::Ignored;
    return true;
  }
  bool end_object() override {
    if (ignored_depth_ > 0) return leave_ignored();
    state_ = State::InList;
    return true;
  }

  bool start_array(std::size_t) override {
    if (ignored_depth_ > 0 || member_ == Member::Ignored) return enter_ignored();
    if (state_ == State::Start) {
      state_ = State::InList;
      return true;
    }
    if (state_ != State::InList) return false;
    state_ = State::InTriple;
    triple_count_ = 0;
    attendees.emplace_back();
    return true;
  }
  bool end_array() override {
    if (ignored_depth_ > 0) return leave_ignored();
    if (state_ == State::InTriple) {
      if (triple_count_ != 3) return false;
      state_ = State::InList;
      return true;
    }
    state_ = State::Done;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool finished() const { return state_ == State::Done; }

 private:
  enum class State { Start, InList, InObject, InTriple, Done };
  enum class Member { None, Email, DisplayName, Name, Ignored };
  struct Seen {
    bool email = false;
    bool display_name = false;
    bool name = false;
  };

  bool expect_member(Member member) {
    bool& seen = member == Member::Email         ? seen_.email
                 : member == Member::DisplayName ? seen_.display_name
                                                 : seen_.name;
    if (seen) return false;  // a member given twice
    seen = true;
    member_ = member;
    return true;
  }

  // A string or null where a value is expected.
  bool scalar(std::optional<std::string> value) {
    if (ignored_depth_ > 0) return true;
    if (member_ == Member::Ignored) {
      member_ = Member::None;
      return true;
    }
    if (state_ == State::InObject && member_ != Member::None) {
      slot(member_) = std::move(value);
      member_ = Member::None;
      return true;
    }
    if (state_ == State::InTriple && triple_count_ < 3) {
      const Member order[] = {Member::Email, Member::DisplayName, Member::Name};
      slot(order[triple_count_++]) = std::move(value);
      return true;
    }
    return false;
  }

  // A number, boolean or binary value: only allowed as the value of an ignored member.
  bool other_value() {
    if (ignored_depth_ > 0) return true;
    if (member_ == Member::Ignored) {
      member_ = Member::None;
      return true;
    }
    return false;
  }

  bool enter_ignored() {
    ++ignored_depth_;
    return true;
  }
  bool leave_ignored() {
    if (--ignored_depth_ == 0) member_ = Member::None;
    return true;
  }

  std::optional<std::string>& slot(Member member) {
    Attendee& attendee = attendees.back();
    if (member == Member::Email) return attendee.email;
    if (member == Member::DisplayName) return attendee.display_name;
    return attendee.name;
  }

  State state_ = State::Start;
  Member member_ = Member::None;
  Seen seen_;
  int triple_count_ = 0;
  int ignored_depth_ = 0;
};

std::optional<std::vector<Attendee>> parse_attendee_records(std::string_view text) {
  AttendeeReader reader;
  try {
    if (!nlohmann::json::sax_parse(text, &reader) || !reader.finished()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(reader.attendees);
}

std::optional<std::vector<std::string>> parse_string_list(std::string_view text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(value.size());
  for (const nlohmann::json& element : value) {
    if (!element.is_string()) return std::nullopt;
    names.push_back(element.get_ref<const std::string&>());
  }
  return names;
}

struct SpeakerRow {
  std::string id;
  std::string label;
  std::optional<std::vector<std::uint8_t>> person_id;
};

Result<std::vector<SpeakerRow>> read_speakers(sqlite3* db, std::span<const std::uint8_t> id) {
  Result<Statement> statement = Statement::prepare(db, kSpeakersSql);
  if (!statement) return std::move(statement).error();
  if (Status bound = statement->bind_blob(1, id); !bound) return std::move(bound).error();
  std::vector<SpeakerRow> speakers;
  while (true) {
    Result<bool> row = statement->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    SpeakerRow speaker;
    speaker.id = decode_uuid(statement->value(0));
    Result<std::string> label = statement->required_text(1);
    if (!label) return std::move(label).error();
    speaker.label = std::move(label).value();
    Result<std::optional<std::vector<std::uint8_t>>> person_id = statement->optional_blob(2);
    if (!person_id) return std::move(person_id).error();
    speaker.person_id = std::move(person_id).value();
    speakers.push_back(std::move(speaker));
  }
  return speakers;
}

Result<std::optional<dto::EventContext>> read_event(sqlite3* db, std::span<const std::uint8_t> id) {
  Result<Statement> statement = Statement::prepare(db, kEventSql);
  if (!statement) return std::move(statement).error();
  if (Status bound = statement->bind_blob(1, id); !bound) return std::move(bound).error();
  Result<bool> row = statement->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<dto::EventContext>();
  dto::EventContext event;
  Result<std::string> title = statement->required_text(0);
  if (!title) return std::move(title).error();
  event.title = std::move(title).value();
  Result<std::string> start = statement->required_text(1);
  if (!start) return std::move(start).error();
  event.start = iso8601(*start);
  Result<std::string> end = statement->required_text(2);
  if (!end) return std::move(end).error();
  event.end = iso8601(*end);
  Result<std::string> attendees = statement->required_text(3);
  if (!attendees) return std::move(attendees).error();
  event.attendees = decode_attendees(*attendees);
  Result<std::optional<std::string>> meeting_link = statement->optional_text(4);
  if (!meeting_link) return std::move(meeting_link).error();
  event.meeting_link = std::move(meeting_link).value();
  return std::optional<dto::EventContext>(std::move(event));
}

}  // namespace

Result<TranscriptSegments> transcript_segments(sqlite3* db, std::span<const std::uint8_t> id,
                                               std::int64_t limit) {
  TranscriptSegments result;
  std::vector<std::uint8_t> transcript_id;
  {
    Result<Statement> statement = Statement::prepare(db, kTranscriptIdSql);
    if (!statement) return std::move(statement).error();
    if (Status bound = statement->bind_blob(1, id); !bound) return std::move(bound).error();
    Result<bool> row = statement->step();
    if (!row) return std::move(row).error();
    if (!*row) return result;  // no transcript: no segments, a count of 0
    Result<std::vector<std::uint8_t>> bytes = statement->blob(0);
    if (!bytes) return std::move(bytes).error();
    transcript_id = std::move(bytes).value();
  }
  {
    Result<Statement> statement = Statement::prepare(db, kSegmentCountSql);
    if (!statement) return std::move(statement).error();
    if (Status bound = statement->bind_blob(1, transcript_id); !bound) {
      return std::move(bound).error();
    }
    Result<bool> row = statement->step();
    if (!row) return std::move(row).error();
    if (!*row) return Error("the segment count returned no row");
    Result<std::int64_t> total = statement->integer(0);
    if (!total) return std::move(total).error();
    result.total = *total;
  }
  Result<Statement> statement = Statement::prepare(db, kSegmentsSql);
  if (!statement) return std::move(statement).error();
  if (Status bound = statement->bind_blob(1, transcript_id); !bound) {
    return std::move(bound).error();
  }
  if (Status bound = statement->bind_integer(2, limit); !bound) return std::move(bound).error();
  while (true) {
    Result<bool> row = statement->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    RawSegment segment;
    if (sqlite3_value_type(statement->value(0)) != SQLITE_NULL) {
      segment.speaker = decode_uuid(statement->value(0));
    }
    segment.start = lenient_seconds(statement->value(1));
    segment.end = lenient_seconds(statement->value(2));
    Result<std::string> text = statement->required_text(3);
    if (!text) return std::move(text).error();
    segment.text = std::move(text).value();
    Result<std::int64_t> sort_order = statement->integer(4);
    if (!sort_order) return std::move(sort_order).error();
    segment.sort_order = *sort_order;
    result.segments.push_back(std::move(segment));
  }
  return result;
}

Result<std::optional<std::string>> person_name(sqlite3* db,
                                               std::span<const std::uint8_t> person_id) {
  Result<Statement> statement = Statement::prepare(db, kPersonNameSql);
  if (!statement) return std::move(statement).error();
  if (Status bound = statement->bind_blob(1, person_id); !bound) return std::move(bound).error();
  Result<bool> row = statement->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  Result<std::string> name = statement->required_text(0);
  if (!name) return std::move(name).error();
  return std::optional<std::string>(std::move(name).value());
}

std::vector<std::string> decode_attendees(std::string_view text) {
  if (std::optional<std::vector<Attendee>> attendees = parse_attendee_records(text)) {
    std::vector<std::string> names;
    for (Attendee& attendee : *attendees) {
      // An empty displayName still hides name; then the e-mail address is the fallback.
      std::optional<std::string>& candidate =
          attendee.display_name ? attendee.display_name : attendee.name;
      if (candidate && !candidate->empty()) {
        names.push_back(std::move(*candidate));
      } else if (attendee.email && !attendee.email->empty()) {
        names.push_back(std::move(*attendee.email));
      }
    }
    return names;
  }
  if (std::optional<std::vector<std::string>> names = parse_string_list(text)) return *names;
  return {};
}

Result<std::optional<dto::ConversationDetail>> ReadStore::get_conversation(const Uuid& id) {
  sqlite3* db = connection_.get();
  Result<ReadTransaction> snapshot = ReadTransaction::begin(db);
  if (!snapshot) return std::move(snapshot).error();

  dto::ConversationDetail detail;
  std::string stored_notes;
  {
    Result<Statement> statement = Statement::prepare(db, kConversationSql);
    if (!statement) return std::move(statement).error();
    if (Status bound = statement->bind_blob(1, id_bytes(id)); !bound) {
      return std::move(bound).error();
    }
    Result<bool> row = statement->step();
    if (!row) return std::move(row).error();
    if (!*row) return std::optional<dto::ConversationDetail>();
    Result<std::string> title = statement->required_text(0);
    if (!title) return std::move(title).error();
    detail.title = std::move(title).value();
    Result<std::string> date = statement->required_text(1);
    if (!date) return std::move(date).error();
    detail.date = iso8601(*date);
    detail.duration_seconds = lenient_seconds(statement->value(2));
    Result<std::string> notes = statement->required_text(3);
    if (!notes) return std::move(notes).error();
    stored_notes = std::move(notes).value();
    Result<std::string> status = statement->required_text(4);
    if (!status) return std::move(status).error();
    detail.status = std::move(status).value();
    Result<std::optional<std::string>> language = statement->optional_text(5);
    if (!language) return std::move(language).error();
    detail.language = std::move(language).value();
  }

  Result<TranscriptSegments> transcript =
      transcript_segments(db, id_bytes(id), kDetailSegmentLimit);
  if (!transcript) return std::move(transcript).error();

  Result<std::optional<dto::Summary>> summary = get_summary(id);
  if (!summary) return std::move(summary).error();

  Result<std::optional<dto::EventContext>> event = read_event(db, id_bytes(id));
  if (!event) return std::move(event).error();

  Result<std::vector<SpeakerRow>> speakers = read_speakers(db, id_bytes(id));
  if (!speakers) return std::move(speakers).error();
  std::unordered_map<std::string, std::string> display_names;
  for (SpeakerRow& speaker : *speakers) {
    std::optional<std::string> person;
    if (speaker.person_id) {
      Result<std::optional<std::string>> name = person_name(db, *speaker.person_id);
      if (!name) return std::move(name).error();
      person = std::move(name).value();
    }
    // A later speaker with the same id replaces the earlier one.
    display_names.insert_or_assign(std::move(speaker.id), person.value_or(speaker.label));
    detail.speakers.push_back(dto::Speaker{std::move(speaker.label), std::move(person)});
  }

  detail.segments.reserve(transcript->segments.size());
  for (RawSegment& raw : transcript->segments) {
    dto::Segment segment{raw.start, raw.end, std::nullopt, std::move(raw.text)};
    if (raw.speaker) {
      if (auto found = display_names.find(*raw.speaker); found != display_names.end()) {
        segment.speaker = found->second;
      }
    }
    detail.segments.push_back(std::move(segment));
  }

  detail.id = format_uuid_upper(id);
  if (!stored_notes.empty()) detail.notes = std::move(stored_notes);
  detail.summary = std::move(summary).value();
  detail.event = std::move(event).value();
  detail.segment_count = transcript->total;
  detail.segments_truncated = transcript->total > static_cast<std::int64_t>(detail.segments.size());
  return std::optional<dto::ConversationDetail>(std::move(detail));
}

}  // namespace lirk_mcp::store
