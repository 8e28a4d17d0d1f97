#pragma once
// Which written terms of a query make the same FTS5 phrase: a term's phrase key, built from
// its tokens, and the numbering of the distinct keys that lirk_phrases (search/functions.h)
// answers.

#include <map>
#include <string>

namespace lirk_mcp::search {

// Appends one token of a term to the term's phrase key: its colocated flag, length and bytes,
// so that two terms with equal keys make the same FTS5 phrase. May throw std::bad_alloc.
void append_phrase_key(std::string& key, int flags, const char* token, int size);

// The terms' phrases, from their keys in order: each term's phrase, numbered in the order of
// its first term, or "-" for a term of no token (an empty key); separated by single spaces.
class PhraseNumbering {
 public:
  void add(std::string key);
  const std::string& map() const { return map_; }

 private:
  std::map<std::string, int> phrase_of_key_;
  std::string map_;
};

}  // namespace lirk_mcp::search
