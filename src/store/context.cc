// What the summarization brief needs about one conversation, read in one snapshot.

#include <string>
#include <unordered_set>

#include "base/unicode.h"
#include "store/queries.h"
#include "store/read_store.h"
#include "summarize/summary_context.h"
#include "summarize/title_hint.h"

namespace lirk_mcp::store {

using summarize::SummaryContext;
using summarize::SummarySpeaker;

namespace {

constexpr std::int64_t kContextSegmentLimit = 10000;

constexpr const char* kContextConversationSql =
    "SELECT title, date, notes, detectedLanguage FROM lirk WHERE id = ?1";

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

  // Up to ten thousand segments: each text goes from the row into the context's one buffer,
  // and each speaker id is kept once.
  std::vector<std::int32_t> speaker_numbers;  // the context's, by the read's speaker number
  const SegmentSink sink{
      [&context](std::size_t count) { context.segments.reserve(count); },
      [&](const SegmentRow& row) {
        std::int32_t speaker = summarize::SummarySegments::kNoSpeaker;
        if (row.speaker != SegmentRow::kNoSpeaker) {
          const auto number = static_cast<std::size_t>(row.speaker);
          while (speaker_numbers.size() <= number) {
            speaker_numbers.push_back(summarize::SummarySegments::kNoSpeaker);
          }
          if (speaker_numbers[number] == summarize::SummarySegments::kNoSpeaker) {
            speaker_numbers[number] = context.segments.speaker(*row.speaker_id);
          }
          speaker = speaker_numbers[number];
        }
        context.segments.add(row.text, speaker, row.sort_order);
      }};
  LIRK_ASSIGN_OR_RETURN(const std::int64_t total,
                        read_transcript(db, id_bytes(id), kContextSegmentLimit, sink));
  context.truncated = static_cast<std::int64_t>(context.segments.size()) < total;

  LIRK_ASSIGN_OR_RETURN(std::vector<SpeakerRow> speakers, read_speakers(db, id_bytes(id)));

  // The roster holds the linked persons in speaker order, one entry per name regardless of
  // case, in the case first read.
  std::unordered_set<std::string> taken;
  context.speakers.reserve(speakers.size());
  for (SpeakerRow& speaker : speakers) {
    if (speaker.person_id) {
      LIRK_ASSIGN_OR_RETURN(std::optional<std::string> name, person_name(db, *speaker.person_id));
      if (name && taken.insert(lower_case_full(*name)).second) {
        context.participants.push_back(std::move(*name));
      }
    }
    context.speakers.push_back(SummarySpeaker{std::move(speaker.id), std::move(speaker.label)});
  }

  context.title = summarize::title_hint(title, date);
  context.notes = summarize::trimmed_non_empty(notes);
  return context;
}

}  // namespace lirk_mcp::store
