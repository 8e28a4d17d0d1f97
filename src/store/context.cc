// What the summarization brief needs about one conversation, read in one snapshot.

#include <string>
#include <unordered_set>

#include "base/unicode.h"
#include "store/conversions.h"
#include "store/queries.h"
#include "store/read_store.h"
#include "summarize/summary_context.h"
#include "summarize/title_hint.h"

namespace lirk_mcp::store {

using summarize::SummaryContext;
using summarize::SummarySegment;
using summarize::SummarySpeaker;

namespace {

constexpr std::int64_t kContextSegmentLimit = 10000;

constexpr const char* kContextConversationSql =
    "SELECT title, date, notes, detectedLanguage FROM lirk WHERE id = ?1";
constexpr const char* kContextSpeakersSql =
    "SELECT id, label FROM lirkSpeaker WHERE lirkId = ?1 ORDER BY sortOrder";
constexpr const char* kContextPersonsSql =
    "SELECT personId FROM lirkSpeaker WHERE lirkId = ?1 AND personId IS NOT NULL ORDER BY "
    "sortOrder";

}  // namespace

Result<std::optional<SummaryContext>> ReadStore::summarization_context(const Uuid& id) {
  sqlite3* db = connection_.get();
  LIRK_ASSIGN_OR_RETURN(const ReadTransaction snapshot, ReadTransaction::begin(db));

  SummaryContext context;
  std::string title;
  std::string date;
  std::string notes;
  {
    LIRK_ASSIGN_OR_RETURN(Statement statement,
                          prepare_for_id(db, kContextConversationSql, id_bytes(id)));
    LIRK_ASSIGN_OR_RETURN(const bool found, statement.step());
    if (!found) return std::nullopt;
    LIRK_ASSIGN_OR_RETURN(title, statement.required_text(0));
    LIRK_ASSIGN_OR_RETURN(date, statement.required_text(1));
    LIRK_ASSIGN_OR_RETURN(notes, statement.required_text(2));
    LIRK_ASSIGN_OR_RETURN(context.language, statement.optional_text(3));
  }

  LIRK_ASSIGN_OR_RETURN(TranscriptSegments transcript,
                        transcript_segments(db, id_bytes(id), kContextSegmentLimit));
  context.segments.reserve(transcript.segments.size());
  for (RawSegment& raw : transcript.segments) {
    context.segments.push_back(
        SummarySegment{std::move(raw.text), std::move(raw.speaker), raw.sort_order});
  }
  context.truncated = static_cast<std::int64_t>(context.segments.size()) < transcript.total;

  {
    LIRK_ASSIGN_OR_RETURN(Statement statement,
                          prepare_for_id(db, kContextSpeakersSql, id_bytes(id)));
    while (true) {
      LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
      if (!more) break;
      SummarySpeaker& speaker = context.speakers.emplace_back();
      speaker.id = decode_uuid(statement.value(0));
      LIRK_ASSIGN_OR_RETURN(speaker.label, statement.required_text(1));
    }
  }

  std::vector<std::vector<std::uint8_t>> person_ids;
  {
    LIRK_ASSIGN_OR_RETURN(Statement statement,
                          prepare_for_id(db, kContextPersonsSql, id_bytes(id)));
    while (true) {
      LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
      if (!more) break;
      LIRK_ASSIGN_OR_RETURN(std::vector<std::uint8_t> person_id, statement.blob(0));
      person_ids.push_back(std::move(person_id));
    }
  }

  // One roster entry per name regardless of case, in the case first read.
  std::unordered_set<std::string> taken;
  for (const std::vector<std::uint8_t>& person_id : person_ids) {
    LIRK_ASSIGN_OR_RETURN(std::optional<std::string> name, person_name(db, person_id));
    if (name && taken.insert(lower_case_full(*name)).second) {
      context.participants.push_back(std::move(*name));
    }
  }

  context.title = summarize::title_hint(title, date);
  context.notes = summarize::trimmed_non_empty(notes);
  return context;
}

}  // namespace lirk_mcp::store
