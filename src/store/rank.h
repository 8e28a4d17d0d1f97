#pragma once
// Two FTS5 auxiliary functions that let a search evaluate each distinct term of its query once
// and still rank and cut snippets exactly as the query as written would:
//
//   lirk_phrases(table, terms)  for each of the space-separated terms, in order, the index of
//                               its distinct phrase by the table's tokenizer ("0 1 0" for
//                               "a b A" under one that folds case), or "-" for a term of no
//                               token, which FTS5 drops from an implicit AND;
//   lirk_rank(table, map)       bm25(table) of the query as written, on a statement whose
//                               query holds each distinct phrase once, in the order the map
//                               numbers them.
//
// FTS5 evaluates every phrase of a query on its own, and merges their positions once per
// instance of every phrase, so a term written a hundred times costs a hundred times more and
// then some. bm25 sums over the phrases as written, so a repeated term counts once per
// occurrence; lirk_rank weights each distinct phrase by its count and sums in the written
// order, with bm25's own arithmetic, so the doubles are the same bit for bit.

#include <sqlite3.h>

#include <optional>
#include <vector>

namespace lirk_mcp::store {

inline constexpr const char* kRankFunctionName = "lirk_rank";
inline constexpr const char* kPhrasesFunctionName = "lirk_phrases";

// The phrase map a search passes to lirk_rank and lirk_snippet: one decimal phrase index per
// written term that has a token, separated by single spaces. Nothing unless every index is
// below `phrase_count` and every phrase stands for at least one term.
std::optional<std::vector<int>> parse_phrase_map(sqlite3_value* map, int phrase_count);

// Registers both functions through FTS5's extension API; false when it refuses either.
bool register_rank_functions(fts5_api* api);

}  // namespace lirk_mcp::store
