/*
 * Checks the phrase maps a search gives its pass against the counts FTS5 reports, and carries the
 * pass into the SQL functions as a typed pointer. terms and words return the identity numbering
 * when their map is empty, and otherwise the map itself when it fits, so callers can treat both
 * cases alike.
 */
#include "search/pass.h"

#include <algorithm>

namespace lirk_mcp::search {
namespace {

// The pointer type under which a statement binds a pass (sqlite3_bind_pointer): a function
// finds a pass only under this name, never a pointer bound for anything else.
constexpr const char* kPassPointerType = "lirk_search_pass";

}  // namespace

std::optional<std::vector<int>> PassQuery::terms(int phrase_count) const {
  std::vector<int> phrases;
  if (phrase_of_term.empty()) {
    for (int p = 0; p < phrase_count; ++p) phrases.push_back(p);
    return phrases;
  }
  std::vector<bool> named(static_cast<std::size_t>(std::max(phrase_count, 0)), false);
  for (const int phrase : phrase_of_term) {
    // An out-of-range phrase would index past `named`, so it ends the check before the write.
    if (phrase < 0 || phrase >= phrase_count) return std::nullopt;
    named[static_cast<std::size_t>(phrase)] = true;
  }
  // Example: {0, 1, 0} with phrase_count 2 passes; {0, 0} with 2 fails, because no term names
  // phrase 1.
  if (std::find(named.begin(), named.end(), false) != named.end()) return std::nullopt;
  return phrase_of_term;
}

std::optional<std::vector<int>> PassQuery::words(int word_count) const {
  if (phrase_of_word.empty()) {
    std::vector<int> phrases;
    for (int w = 0; w < word_count; ++w) phrases.push_back(w);
    return phrases;
  }
  if (phrase_of_word.size() != static_cast<std::size_t>(word_count)) return std::nullopt;
  // Starting from -1, each entry must equal the previous one or be one past it: 0,0,1 fits, while
  // 1,1 or 0,2 does not.
  int previous = -1;
  for (const int phrase : phrase_of_word) {
    if (phrase != previous && phrase != previous + 1) return std::nullopt;
    previous = phrase;
  }
  return phrase_of_word;
}

Status Pass::bind(sqlite::Statement& statement, int parameter) {
  return statement.bind_pointer(parameter, this, kPassPointerType);
}

// sqlite3_value_pointer gives null unless the argument was bound under this same type name, so a
// pointer bound for anything else is never read as a pass.
Pass* Pass::bound_to(sqlite3_value* argument) {
  return static_cast<Pass*>(sqlite3_value_pointer(argument, kPassPointerType));
}

}  // namespace lirk_mcp::search
