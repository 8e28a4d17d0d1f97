#pragma once
// The conversation row that listings and searches share: the columns of the `lirk` table that
// make a ConversationSummary (the row mapping map_summary), and the status they leave out.

#include <optional>

#include "base/error.h"
#include "dto/records.h"
#include "sqlite/sqlite.h"

namespace lirk_mcp::sqlite {

// The status of a conversation still being recorded, which listings and searches leave out
// unless asked for it.
inline constexpr const char* kCapturing = "capturing";

// Reads the rows of one listing or search statement as ConversationSummary records (the row
// mapping map_summary), finding the columns id, title, date, duration, status and
// detectedLanguage by name at the first row: a prepared statement's columns never change.
class SummaryReader {
 public:
  // The current row of `row`, the same statement at every call. Fails when a column is
  // missing or holds a value of the wrong kind.
  Result<dto::ConversationSummary> read(const Statement& row);

  // Where the columns are in the statement's result.
  struct Columns {
    int id = 0;
    int title = 0;
    int date = 0;
    int duration = 0;
    int status = 0;
    int language = 0;
  };

 private:
  std::optional<Columns> columns_;
};

}  // namespace lirk_mcp::sqlite
