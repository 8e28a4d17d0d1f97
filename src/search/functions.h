#pragma once
// The SQL functions a search runs, FTS5 auxiliary functions on its connection:
//
//   lirk_phrases(table, terms)  for each of the space-separated terms, in order, the index of
//                               its distinct phrase by the table's tokenizer ("0 1 0" for
//                               "a b A" under one that folds case), or "-" for a term of no
//                               token, which FTS5 drops from an implicit AND;
//   lirk_collect(table, pass)   NULL; scores the current row into the pass (search/pass.h)
//                               exactly as bm25() scores it for the query as written, and
//                               keeps what the snippets of the best rows need;
//   lirk_snippet(table, pass, rowid)
//                               the current row's snippet, in the pass's shape, byte for byte
//                               as FTS5's snippet() cuts it for the query as written: from
//                               what lirk_collect kept of the row when it kept it (the
//                               statement then only looks the row up by rowid), otherwise from
//                               the statement's own query. `rowid` is the row's own column.
//
// Each fails, as SQL errors do, when its pass is missing or does not fit the statement's
// query.

#include <sqlite3.h>

#include "base/error.h"

namespace lirk_mcp::search {

inline constexpr const char* kPhrasesFunction = "lirk_phrases";
inline constexpr const char* kCollectFunction = "lirk_collect";
inline constexpr const char* kSnippetFunction = "lirk_snippet";

// FTS5's extension interface on `db`: null when SQLite has none (no FTS5, or one older than
// the interface's version 2). Fails, with SQLite's error, when something that may pass
// stopped the lookup: an interrupt, a database locked past the busy timeout.
Result<fts5_api*> fts5_of(sqlite3* db);

// Registers the three functions on `db`; reads and writes nothing in the database. False when
// SQLite has no FTS5 interface, or it refuses a function. Fails as fts5_of does.
Result<bool> register_functions(sqlite3* db);

// The functions themselves (phrases.cc, collect.cc, snippet.cc), as FTS5 calls them.
void phrases_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                      int argc, sqlite3_value** argv);
void collect_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                      int argc, sqlite3_value** argv);
void snippet_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                      int argc, sqlite3_value** argv);

}  // namespace lirk_mcp::search
