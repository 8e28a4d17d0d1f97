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

// Registers lirk_snippet on `db` through FTS5's extension API, with lirk_rank and
// lirk_phrases (store/rank.h) that searches use beside it. Registering reads and writes
// nothing in the database. False when FTS5's API cannot be reached or refuses a function;
// searches then use the built-in snippet() and bm25() on the query as written. Call it once
// per connection.
bool register_snippet_function(sqlite3* db);

}  // namespace lirk_mcp::store
