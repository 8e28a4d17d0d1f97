#pragma once
// Where a snippet's window lies, chosen exactly as FTS5's built-in snippet() chooses it, from
// a row's phrase instances: the same candidates, scores and tie-breaks. The built-in scores
// every candidate window by walking every phrase instance of the row, so one row with
// thousands of matches (a common word in an all-day transcript) costs seconds; this slides
// the window over the instances, which FTS5 hands out in position order. When they are not in
// position order, or the window holds no token, it scores the built-in's own way instead, so
// the answer never depends on that order.

#include <vector>

#include "search/ranked_rows.h"

namespace lirk_mcp::search {

// The window the snippet shows, as the built-in chooses it: the best score so far wins only
// when strictly greater, so the first of equal candidates stays.
struct Choice {
  int score = 0;
  int column = 0;
  int start = 0;
  int column_size = 0;  // 0: not yet known
};

// The phrases of the query: their sizes in tokens, and how many written terms each stands
// for (1 each, unless the pass says a term was written several times).
struct Phrases {
  std::vector<int> sizes;
  std::vector<int> weights;
};

// Scores every candidate window of `tokens` tokens in column `column` (of `column_size`
// tokens, whose sentences start at the tokens `firsts`) and updates `best`. Candidates, in
// instance order: the window around each instance, then the window starting at that
// instance's sentence (with a bonus), when the column is longer than a snippet. Returns
// SQLITE_CORRUPT_VTAB, as FTS5 does, after the candidates before it, at an instance past the
// column's end; SQLITE_OK otherwise.
int choose_in_column(const std::vector<PhraseInstance>& instances, const Phrases& phrases,
                     int column, int column_size, const std::vector<int>& firsts, int tokens,
                     Choice& best);

}  // namespace lirk_mcp::search
