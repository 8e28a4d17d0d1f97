#pragma once
// lirk_snippet(): an FTS5 auxiliary function that returns exactly what FTS5's built-in
// snippet() returns, byte for byte, in time linear in the number of matches. The built-in
// scores every candidate window by walking every phrase instance of the row, so one row
// with thousands of matches (a common word in an all-day transcript) costs seconds; this one
// slides the window over the instances, which FTS5 hands out in position order.
//
// It takes the built-in's five arguments (column, open marker, close marker, ellipsis,
// token count) and follows the same steps through the same FTS5 extension API calls: the
// same instances, sentence starts, scores and tie-breaks, the same window, the same text.
// When the instances are not in position order, or the token count is not positive, it
// scores windows the built-in's own way instead, so the answer never depends on that order.
//
// A sixth argument, a phrase map (store/rank.h), makes it answer what the built-in answers for
// the query as written when the statement's query holds each distinct phrase once: a phrase
// that stands for several written terms scores as that many phrases.

#include <sqlite3.h>

namespace lirk_mcp::store {

inline constexpr const char* kSnippetFunctionName = "lirk_snippet";
// lirk_saved_snippet(table, column, open, close, ellipsis, tokens, rows, rowid [, map]): what
// lirk_snippet answered for row `rowid` in the ranking pass that filled `rows` (a RankedRows
// of store/rank.h, bound as a pointer), which kept what the row's snippet needs; on a lookup
// of that row by rowid, so the query does not run again.
inline constexpr const char* kSavedSnippetFunctionName = "lirk_saved_snippet";

// Registers lirk_snippet and lirk_saved_snippet on `db` through FTS5's extension API, with
// the functions of store/rank.h that searches use beside them. Registering reads and writes
// nothing in the database. False when FTS5's API cannot be reached or refuses a function;
// searches then use the built-in snippet() and bm25() on the query as written. Call it once
// per connection.
bool register_snippet_function(sqlite3* db);

}  // namespace lirk_mcp::store
