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
// `exact_snippet` the search functions of store/snippet.h are registered on `db`: the
// snippets come from lirk_snippet, and each distinct term is evaluated once, ranked by
// lirk_rank where the query repeats one; otherwise the built-in snippet() and bm25() run on
// the query as written. Every way gives the same hits, order and text. Fails with SQLite's
// message or a column-type error, and never returns part of the hits.
Result<std::vector<dto::SearchHit>> search_hits(sqlite3* db,
                                                std::span<const std::string_view> terms,
                                                std::int64_t limit, bool exact_snippet);

}  // namespace lirk_mcp::store
