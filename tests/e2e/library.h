#pragma once
// A small but complete library in the app's schema for the hardening tests: conversations
// with transcripts, summaries, speakers linked to people, e-mail addresses and a calendar
// event, every text marked with a tag so a test can tell which database a reply came from.

#include <filesystem>
#include <string>
#include <string_view>

#include "fixture/fixture_db.h"

namespace lirk_mcp::e2e {

struct LibraryShape {
  int conversations = 3;
  int segments = 4;  // per conversation
};

// Fills `db` with the library. Conversation k (1-based) has id test_uuid(k), the title
// "<tag> conversation k" and the date 2025-03-<k> 09:00:00.000 (days beyond 28 wrap); its
// transcript mentions "budget"; its summary reads "<tag> summary k". People test_uuid(500+k)
// are called "<tag> person k".
void fill_library(testing::FixtureDb& db, std::string_view tag, LibraryShape shape = {});

// Creates the database at `path` (and its directory) holding the library.
void make_library(const std::filesystem::path& path, std::string_view tag, LibraryShape shape = {});

// SQL that makes the library's conversations a recursive view that never ends and never
// yields a row: list_conversations then holds the store until it is cancelled or its time
// budget runs out, while every other tool still works.
inline constexpr const char* kRunawayListingSql =
    "DROP TABLE lirk; CREATE VIEW lirk AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
    "FROM n) SELECT x + 0 AS id, 't' AS title, 'd' AS date, 0 AS duration, 'complete' AS status, "
    "NULL AS detectedLanguage, '' AS notes FROM n WHERE x < 0";

}  // namespace lirk_mcp::e2e
