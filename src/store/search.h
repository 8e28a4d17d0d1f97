#pragma once
// The hits of a full-text search, computed cheaply and exactly as collect_hits computes them
// with the search statements: transcript hits in relevance order, then summary hits, each
// conversation once, at most `limit`, each with the snippet of its row. Internal to the store.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "dto/records.h"

namespace lirk_mcp::store {

// Runs in one snapshot read. `expression` is a non-empty FTS5 match expression. With
// `exact_snippet` the snippets come from lirk_snippet (registered on `db`), otherwise from
// the built-in snippet(); both give the same text. Fails with SQLite's message or a
// column-type error, and never returns part of the hits.
Result<std::vector<dto::SearchHit>> search_hits(sqlite3* db, const std::string& expression,
                                                std::int64_t limit, bool exact_snippet);

}  // namespace lirk_mcp::store
