/*
 * Builds a phrase key for each term from its tokens and numbers the distinct keys in first-seen
 * order; phrases_function returns that numbering as lirk_phrases' answer. Each term is split by
 * the calling table's own tokenizer through xTokenize. collect_token appends every token to that
 * term's key, and PhraseNumbering turns the keys, in order, into the space-separated map.
 */
#include "search/phrases.h"

#include <sqlite3.h>

#include <new>
#include <string_view>
#include <utility>

#include "search/functions.h"

namespace lirk_mcp::search {
namespace {

// A term's tokens as the table's tokenizer gives them, into the term's phrase key.
int collect_token(void* context, int flags, const char* token, int size, int /*start*/,
                  int /*end*/) {
  // No exception may cross the tokenizer's C callback, so bad_alloc is turned into SQLITE_NOMEM
  // here.
  try {
    append_phrase_key(*static_cast<std::string*>(context), flags, token, size);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

}  // namespace

void append_phrase_key(std::string& key, int flags, const char* token, int size) {
  // The length prefix keeps keys unambiguous: tokens "ab","c" give t2:abt1:c, while "a","bc" give
  // t1:at2:bc.
  key.push_back((flags & FTS5_TOKEN_COLOCATED) != 0 ? 'c' : 't');
  key.append(std::to_string(size));
  key.push_back(':');
  key.append(token, static_cast<std::size_t>(size));
}

void PhraseNumbering::add(std::string key) {
  if (!map_.empty()) map_.push_back(' ');
  // An empty key takes no number, so the phrases after it are not shifted: keys a, empty, b give
  // "0 - 1".
  if (key.empty()) {
    map_.push_back('-');
    return;
  }
  // emplace leaves a key already present untouched, so a repeat reuses its first number; a new key
  // gets the next one, the map's current size.
  const auto [found, inserted] =
      phrase_of_key_.emplace(std::move(key), static_cast<int>(phrase_of_key_.size()));
  map_.append(std::to_string(found->second));
}

// lirk_phrases(table, terms)
void phrases_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                      int argc, sqlite3_value** argv) {
  // FTS5 passes the table argument separately, so the terms are the only argument counted here.
  if (argc != 1) {
    sqlite3_result_error(result, "wrong number of arguments to function lirk_phrases()", -1);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string_view terms(text != nullptr ? text : "",
                               static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  PhraseNumbering numbering;
  std::size_t pos = 0;
  // Using <= lets an empty input or a trailing space give one final empty term: "a " yields "a"
  // and "", answered as "0 -".
  while (pos <= terms.size()) {
    std::size_t end = terms.find(' ', pos);
    if (end == std::string_view::npos) end = terms.size();
    const std::string_view term = terms.substr(pos, end - pos);
    pos = end + 1;
    std::string key;
    const int rc =
        api->xTokenize(fts, term.data(), static_cast<int>(term.size()), &key, collect_token);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(result, rc);
      return;
    }
    numbering.add(std::move(key));
  }
  const std::string& out = numbering.map();
  // SQLITE_TRANSIENT makes SQLite copy the text, since `out` belongs to the local numbering.
  sqlite3_result_text64(result, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace lirk_mcp::search
