/*
 * Turns rows of listing and search statements into ConversationSummary records. The reader looks
 * its six columns up by name on the first row and caches their indexes, then reuses them for each
 * later row of that statement. Unreadable ids and durations get fallback values, while a missing
 * title, date or status fails the row.
 */
#include "sqlite/conversation_row.h"

#include <string>
#include <utility>

#include "sqlite/conversions.h"

namespace lirk_mcp::sqlite {
namespace {

// The columns map_summary reads, by name.
Result<SummaryReader::Columns> summary_columns(const Statement& statement) {
  // If any name is not found, the failure is returned and the reader keeps no cached columns, so
  // the next read tries the lookup again.
  SummaryReader::Columns columns;
  const std::pair<const char*, int*> wanted[] = {
      {"id", &columns.id},         {"title", &columns.title},
      {"date", &columns.date},     {"duration", &columns.duration},
      {"status", &columns.status}, {"detectedLanguage", &columns.language},
  };
  for (const auto& [name, index] : wanted) {
    LIRK_ASSIGN_OR_RETURN(*index, statement.column_index(name));
  }
  return columns;
}

// map_summary: the row as a ConversationSummary.
Result<dto::ConversationSummary> map_summary(const Statement& row,
                                             const SummaryReader::Columns& columns) {
  dto::ConversationSummary summary;
  // The id never fails: a value that is neither text nor a 16-byte blob reads as empty text.
  // Title, date and status are required, while the language may be absent.
  summary.id = decode_uuid(row.value(columns.id));
  LIRK_ASSIGN_OR_RETURN(summary.title, row.required_text(columns.title));
  LIRK_ASSIGN_OR_RETURN(const std::string date, row.required_text(columns.date));
  // A date not in the stored form is passed through unchanged.
  summary.date = iso8601(date);
  // A duration that is not a number reads as 0.0.
  summary.duration_seconds = lenient_seconds(row.value(columns.duration));
  LIRK_ASSIGN_OR_RETURN(summary.status, row.required_text(columns.status));
  LIRK_ASSIGN_OR_RETURN(summary.language, row.optional_text(columns.language));
  return summary;
}

}  // namespace

Result<dto::ConversationSummary> SummaryReader::read(const Statement& row) {
  if (!columns_) {
    LIRK_ASSIGN_OR_RETURN(columns_, summary_columns(row));
  }
  return map_summary(row, *columns_);
}

}  // namespace lirk_mcp::sqlite
