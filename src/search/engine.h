#pragma once
// Full-text search over the app's transcripts and summaries, one engine per connection. The
// hits are those of the plain algorithm (one statement per table with FTS5's snippet()
// column, ordered by bm25(), rows taken in order until the limit; engine_test.cc runs it
// beside this one): transcript hits in relevance order, then summary hits, each conversation
// once, at most `limit`, each with the snippet of its row. They are computed more cheaply:
// see engine.cc.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dto/records.h"

namespace lirk_mcp::search {

class Engine {
 public:
  // How a search ranks its rows and cuts their snippets. Both give the same hits, in the same
  // order, with the same text.
  enum class Ranking {
    // The search's own SQL functions (search/functions.h): one pass of each table's
    // expression ranks every row as bm25() would, each distinct term evaluated once and
    // prefix terms spelled out as words where they can be, and keeps what the snippets of
    // the rows listed need.
    OnePass,
    // FTS5's built-in bm25() sorts the rows in SQL and its snippet() cuts the listed ones:
    // what an SQLite whose FTS5 offers no extension interface runs.
    Sorted,
  };

  // Searches on `db`, which must outlive the engine. Like the connection, not thread-safe:
  // its owner serialises all use.
  explicit Engine(sqlite3* db, Ranking ranking = Ranking::OnePass) : db_(db), ranking_(ranking) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The hits of `query` (trimmed, non-empty, at most 200 characters), at most `limit` (1 to
  // 100), read in one snapshot. A query without terms (search/query.h) finds nothing and runs
  // no statement. The first search of a OnePass engine registers the search's SQL functions
  // on the connection, reading and writing nothing in the database (and ranks Sorted from then
  // on when FTS5's interface cannot be reached), and makes in its temp schema the word lists
  // that spell prefix terms out (search/expansion.h). Fails with SQLite's message or a
  // column-type error, and never returns part of the hits.
  Result<std::vector<dto::SearchHit>> search(std::string_view query, std::int64_t limit);

 private:
  // Registers the functions and makes the word lists that a OnePass search needs, where that
  // is not done yet; what stopped it for a reason that may pass is tried again next time.
  Status set_up();

  sqlite3* db_;
  Ranking ranking_;
  bool registered_ = false;  // the functions are registered on the connection
  // Whether the word lists were made (true), or SQLite refused them (false); nothing until
  // the first search asks for them.
  std::optional<bool> word_lists_;
};

}  // namespace lirk_mcp::search
