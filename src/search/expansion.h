#pragma once
// A search's prefix terms spelled out as the words of the index they are prefixes of, each
// word a phrase of its own: `("the" OR "then" OR "there" OR "they")` for "the"*. FTS5 reads a
// word's entries row by row, where a prefix term makes it first merge the entries of every
// word the prefix starts into one list in memory: for a common word in a library of years,
// tens of megabytes, and most of the search's time. lirk_collect (search/functions.h) ranks
// the spelled-out query exactly as the prefix query, through the pass's map that leads each
// word back to its term (PassQuery::phrase_of_word), and keeps each row's instances as the
// prefix query would give them.

#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lirk_mcp::search {

// Terms are spelled out only into at most this many words in all: each is a phrase FTS5
// steps through for every row.
inline constexpr std::size_t kMaxSpelledWords = 64;

struct Expansion {
  std::string expression;           // ("w1" OR "w2") AND ("w3")
  std::vector<int> phrase_of_word;  // the term of each word, in order: 0, 0, 1
};

// Whether `index` is an FTS5 table under FTS5's default tokenizer (no tokenize option) and
// with full detail: the tokenizer whose words read back as themselves, one token a place.
Result<bool> tokenized_plainly(sqlite3* db, std::string_view index);

// What lirk_phrases (search/functions.h) answers for `terms` on a table under the default
// tokenizer, without reading the table; nothing when the tokenizer cannot be had.
std::optional<std::string> default_phrase_map(sqlite3* db, std::span<const std::string_view> terms);

// Creates, in the connection's temp schema, the word list (fts5vocab) of the full-text table
// `index` that spell_out reads. Writes nothing to the database. True when it is there; false
// when SQLite refuses it, and searches then run their prefix terms as written. Fails, with
// SQLite's error, only when something that may pass stopped it: a database locked past the
// busy timeout, an interrupt. The caller's read would have met the same.
Result<bool> create_word_list(sqlite3* db, std::string_view index);

// The terms of `index`'s match expression (one phrase each, in order) spelled out, for a
// table tokenized plainly (tokenized_plainly); nothing when a term is not one plain token, or a
// term is the prefix of no word, or the terms of more than kMaxSpelledWords words. Fails only when
// the read was stopped (a spent time budget or a cancellation); any other failure leaves the terms
// as written.
Result<std::optional<Expansion>> spell_out(sqlite3* db, const char* index,
                                           std::span<const std::string_view> terms);

}  // namespace lirk_mcp::search
