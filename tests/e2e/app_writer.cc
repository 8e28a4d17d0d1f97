/*
 * Opens an existing fixture database read-write and writes rows as the app would, so end-to-end
 * tests can change data beneath a running reader. insert_conversation builds the SQL for a
 * conversation, its transcript, its segments and its full-text row as one script and runs it
 * through exec. Errors are recorded as test failures rather than thrown.
 */
#include "e2e/app_writer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "fixture/fixture_db.h"

namespace lirk_mcp::e2e {

using testing::test_uuid;
using testing::uuid_blob;

AppWriter::AppWriter(const std::filesystem::path& path) {
  // A failed open is recorded and construction continues; sqlite3_errmsg still reports on the
  // handle a failed open returns.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path << " read-write: " << sqlite3_errmsg(db_);
  }
}

// The handle is closed even after a failed open, which SQLite requires to release it; a null
// handle is a no-op.
AppWriter::~AppWriter() { sqlite3_close(db_); }

std::string AppWriter::exec(std::string_view sql) {
  std::string last;
  char* message = nullptr;
  // A non-capturing lambda, so it converts to sqlite3_exec's callback pointer; each row overwrites
  // the kept value, so exec returns the first column of the last row, or "" when there are no
  // rows.
  const auto keep = [](void* out, int columns, char** values, char**) {
    if (columns > 0 && values[0] != nullptr) *static_cast<std::string*>(out) = values[0];
    return 0;
  };
  if (sqlite3_exec(db_, std::string(sql).c_str(), keep, &last, &message) != SQLITE_OK) {
    ADD_FAILURE() << "writer SQL failed: " << (message ? message : "?") << "\n"
                  << sql.substr(0, 300);
  }
  // sqlite3_free of a null message does nothing, so this runs on success too.
  sqlite3_free(message);
  return last;
}

void AppWriter::insert_conversation(std::string_view tag, int k, int segments) {
  const std::string id = uuid_blob(test_uuid(k));
  // id is a hex literal "X'…'"; dropping its "X'" and putting "X'EE" in front gives a blob one
  // byte longer, which no conversation id can equal.
  const std::string transcript = "X'EE" + id.substr(2);
  char date[40];
  // Every field comes from k: k = 1500 gives minute 0, hour 1, day 2 and month 1, so "2026-01-02
  // 01:00:00.000". Days stop at 28, so every date is valid.
  std::snprintf(date, sizeof date, "2026-%02d-%02d %02d:%02d:00.000", 1 + k / 40000 % 12,
                1 + k / 1440 % 28, k / 60 % 24, k % 60);
  std::string sql = "INSERT INTO lirk VALUES (" + id + ", '" + std::string(tag) + " conversation " +
                    std::to_string(k) + "', '" + date +
                    "', 30.0, '', 'complete', 'en');"
                    "INSERT INTO transcript (id, lirkId) VALUES (" +
                    transcript + ", " + id + ");";
  std::string all_text;
  for (int s = 0; s < segments; ++s) {
    const std::string text = std::string(tag) + " wrote the budget line " + std::to_string(s);
    // Segments are numbered from 0, with s, s + 1 and s filling the numeric columns in turn.
    sql += "INSERT INTO transcriptSegment VALUES (" + transcript + ", NULL, " + std::to_string(s) +
           ", " + std::to_string(s + 1) + ", '" + text + "', " + std::to_string(s) + ");";
    all_text += (all_text.empty() ? "" : " ") + text;
  }
  // The full-text row takes the transcript's rowid and all segment texts joined by single spaces,
  // the same text the segments carry.
  sql += "INSERT INTO transcriptFts (rowid, text) SELECT rowid, '" + all_text +
         "' FROM transcript WHERE id = " + transcript + ";";
  exec(sql);
}

}  // namespace lirk_mcp::e2e
