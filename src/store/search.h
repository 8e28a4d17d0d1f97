#pragma once
// The hits of a full-text search, computed cheaply and exactly as the plain algorithm gives
// them (one statement per table with FTS5's snippet() column, rows taken in order until
// `limit`; fast_path_test.cc runs it beside this one): transcript hits in relevance order,
// then summary hits, each conversation once, at most `limit`, each with the snippet of its
// row. Internal to the store.

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dto/records.h"

namespace lirk_mcp::store {

// Runs in one snapshot read. `terms` are the query's terms (query_terms), at least one. With
// `exact_snippet` the search functions of store/snippet.h and store/rank.h are registered on
// `db`: each table's match expression runs once (lirk_collect ranks every row as bm25 would,
// each distinct term evaluated once), and the listed rows' snippets are cut by lirk_saved_snippet
// from what that pass kept; otherwise the built-in bm25() sorts the rows in SQL and snippet()
// cuts them. Every way gives the same hits, order and text. Fails with SQLite's message or a
// column-type error, and never returns part of the hits.
Result<std::vector<dto::SearchHit>> search_hits(sqlite3* db,
                                                std::span<const std::string_view> terms,
                                                std::int64_t limit, bool exact_snippet);

}  // namespace lirk_mcp::store
