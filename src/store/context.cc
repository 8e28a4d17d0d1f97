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
  Result<ReadTransaction> snapshot = ReadTransaction::begin(db);
  if (!snapshot) return std::move(snapshot).error();

  SummaryContext context;
  std::string title;
  std::string date;
  std::string notes;
  {
    Result<Statement> statement = Statement::prepare(db, kContextConversationSql);
    if (!statement) return std::move(statement).error();
    if (Status bound = statement->bind_blob(1, id_bytes(id)); !bound) {
      return std::move(bound).error();
    }
    Result<bool> row = statement->step();
    if (!row) return std::move(row).error();
    if (!*row) return std::optional<SummaryContext>();
    Result<std::string> stored_title = statement->required_text(0);
    if (!stored_title) return std::move(stored_title).error();
    title = std::move(stored_title).value();
    Result<std::string> stored_date = statement->required_text(1);
    if (!stored_date) return std::move(stored_date).error();
    date = std::move(stored_date).value();
    Result<std::string> stored_notes = statement->required_text(2);
    if (!stored_notes) return std::move(stored_notes).error();
    notes = std::move(stored_notes).value();
    Result<std::optional<std::string>> language = statement->optional_text(3);
    if (!language) return std::move(language).error();
    context.language = std::move(language).value();
  }

  Result<TranscriptSegments> transcript =
      transcript_segments(db, id_bytes(id), kContextSegmentLimit);
  if (!transcript) return std::move(transcript).error();
  context.segments.reserve(transcript->segments.size());
  for (RawSegment& raw : transcript->segments) {
    context.segments.push_back(
        SummarySegment{std::move(raw.text), std::move(raw.speaker), raw.sort_order});
  }
  context.truncated = static_cast<std::int64_t>(context.segments.size()) < transcript->total;

  {
    Result<Statement> statement = Statement::prepare(db, kContextSpeakersSql);
    if (!statement) return std::move(statement).error();
    if (Status bound = statement->bind_blob(1, id_bytes(id)); !bound) {
      return std::move(bound).error();
    }
    while (true) {
      Result<bool> row = statement->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      std::string speaker_id = decode_uuid(statement->value(0));
      Result<std::string> label = statement->required_text(1);
      if (!label) return std::move(label).error();
      context.speakers.push_back(SummarySpeaker{std::move(speaker_id), std::move(label).value()});
    }
  }

  std::vector<std::vector<std::uint8_t>> person_ids;
  {
    Result<Statement> statement = Statement::prepare(db, kContextPersonsSql);
    if (!statement) return std::move(statement).error();
    if (Status bound = statement->bind_blob(1, id_bytes(id)); !bound) {
      return std::move(bound).error();
    }
    while (true) {
      Result<bool> row = statement->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      Result<std::vector<std::uint8_t>> person_id = statement->blob(0);
      if (!person_id) return std::move(person_id).error();
      person_ids.push_back(std::move(person_id).value());
    }
  }

  // One roster entry per name regardless of case, in the case first read.
  std::unordered_set<std::string> taken;
  for (const std::vector<std::uint8_t>& person_id : person_ids) {
    Result<std::optional<std::string>> name = person_name(db, person_id);
    if (!name) return std::move(name).error();
    if (!name->has_value()) continue;
    if (taken.insert(lower_case_full(**name)).second) {
      context.participants.push_back(std::move(name).value().value());
    }
  }

  context.title = summarize::title_hint(title, date);
  context.notes = summarize::trimmed_non_empty(notes);
  return std::optional<SummaryContext>(std::move(context));
}

}  // namespace lirk_mcp::store
