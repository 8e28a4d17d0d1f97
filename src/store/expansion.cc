/*
 * Turns search terms into an FTS5 query in which each term's token becomes an OR of the indexed
 * words it prefixes, with the groups joined by AND. create_word_lists must run first on the
 * connection, because words_starting reads the vocabulary tables it creates. spell_out checks that
 * the table is plain FTS5, tokenizes the joined terms, finds each token's words by a byte range in
 * the vocabulary, quotes them as phrases and confirms that they tokenize back unchanged. Any doubt
 * yields no expansion rather than an error.
 */
#include "store/expansion.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "store/rank.h"
#include "store/sqlite.h"

namespace lirk_mcp::store {
namespace {

// The full-text tables searches read. Their names are ours, never the caller's.
constexpr const char* kIndexes[] = {"transcriptFts", "summaryFts"};

// Puts the table in SQLite's per-connection temp schema, one per index, for example
// temp.lirk_words_summaryFts.
std::string word_list_of(std::string_view index) { return "temp.lirk_words_" + std::string(index); }

// A failure that stopped the read is the caller's; any other only means "as written".
Result<std::optional<Expansion>> as_written(Error error) {
  // Only these two kinds reach the caller; every other failure becomes an empty optional, so the
  // search runs with the terms as written.
  if (error.kind() == ErrorKind::DeadlineExceeded || error.kind() == ErrorKind::Cancelled) {
    return error;
  }
  return std::optional<Expansion>();
}

// Whether `index` is an FTS5 table with the default tokenizer and full detail: the one whose
// tokens a spelled-out word is sure to be read back as, one token a place.
Result<bool> tokenized_plainly(sqlite3* db, std::string_view index) {
  LIRK_ASSIGN_OR_RETURN(
      Statement statement,
      Statement::prepare(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  LIRK_RETURN_IF_ERROR(statement.bind_text(1, index));
  LIRK_ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return false;
  LIRK_ASSIGN_OR_RETURN(const std::optional<std::string> sql, statement.optional_text(0));
  if (!sql) return false;
  std::string lower = *sql;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The match is on substrings of the lowered CREATE statement, so any mention of tokenize or
  // detail, even inside a column name, rules the table out.
  return lower.find("using fts5") != std::string::npos &&
         lower.find("tokenize") == std::string::npos && lower.find("detail") == std::string::npos;
}

// What the table's tokenizer makes of the space-separated `terms`: one token each, or
// nothing.
Result<std::optional<std::string>> words_of(sqlite3* db, std::string_view index,
                                            std::string_view terms) {
  const std::string name(index);
  // The table name is spliced in rather than bound, since it names a table; one row is enough to
  // call the function, so an empty table yields nothing.
  LIRK_ASSIGN_OR_RETURN(Statement statement,
                        Statement::prepare(db, "SELECT " + std::string(kWordsFunctionName) + "(" +
                                                   name + ", ?1) FROM " + name + " LIMIT 1"));
  LIRK_RETURN_IF_ERROR(statement.bind_text(1, terms));
  LIRK_ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::optional<std::string>();
  return statement.optional_text(0);
}

// The first text after every text that starts with `prefix`, bytewise; nothing when there is
// none.
std::optional<std::string> after_prefix(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  // Trailing 0xFF bytes cannot be raised, so they are dropped first; a prefix of only such bytes
  // has no upper bound.
  if (prefix.empty()) return std::nullopt;
  // Raising the last byte gives the least string above every extension: "ab" becomes "ac", and
  // "a\xFF" becomes "b".
  prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// The words of the index that start with `prefix`, in order; nothing beyond `most`.
Result<std::optional<std::vector<std::string>>> words_starting(sqlite3* db, std::string_view index,
                                                               const std::string& prefix,
                                                               std::size_t most) {
  const std::optional<std::string> end = after_prefix(prefix);
  LIRK_ASSIGN_OR_RETURN(
      Statement statement,
      Statement::prepare(db, "SELECT term FROM " + word_list_of(index) + " WHERE term >= ?1" +
                                 (end ? " AND term < ?2" : "")));
  LIRK_RETURN_IF_ERROR(statement.bind_text(1, prefix));
  if (end) LIRK_RETURN_IF_ERROR(statement.bind_text(2, *end));
  std::vector<std::string> words;
  while (true) {
    LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
    if (!more) break;
    LIRK_ASSIGN_OR_RETURN(std::string word, statement.required_text(0));
    // Ends the walk at the first word past the prefix, which also bounds the open range when there
    // is no end; this assumes rows come in term order.
    if (!word.starts_with(prefix)) break;
    // One match beyond `most` voids the lookup: with most 3 and four matches, the result is an
    // empty optional, not three words.
    if (words.size() == most) return std::optional<std::vector<std::string>>();
    words.push_back(std::move(word));
  }
  return std::optional<std::vector<std::string>>(std::move(words));
}

Result<std::optional<Expansion>> spell_out_terms(sqlite3* db, std::string_view index,
                                                 std::span<const std::string_view> terms) {
  LIRK_ASSIGN_OR_RETURN(const bool plain, tokenized_plainly(db, index));
  if (!plain || terms.empty()) return std::optional<Expansion>();
  std::string joined;
  for (const std::string_view term : terms) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(term);
  }
  // One call tokenizes all the terms; each term is expected to give one token, in order.
  LIRK_ASSIGN_OR_RETURN(const std::optional<std::string> tokens, words_of(db, index, joined));
  if (!tokens) return std::optional<Expansion>();

  Expansion expansion;
  std::string all_words;
  std::size_t spelled_words = 0;
  std::size_t pos = 0;
  for (std::size_t group = 0; group < terms.size(); ++group) {
    // A token runs to the next space or to the end: for tokens "run fast", group 0 takes "run",
    // and group 1 starts at 4 and takes "fast".
    const std::size_t end = std::min(tokens->find(' ', pos), tokens->size());
    const std::string prefix = tokens->substr(pos, end - pos);
    pos = end + 1;
    LIRK_ASSIGN_OR_RETURN(const std::optional<std::vector<std::string>> words,
                          words_starting(db, index, prefix, kMaxSpelledWords - spelled_words));
    if (words) spelled_words += words->size();
    if (!words || words->empty()) return std::optional<Expansion>();
    if (group > 0) expansion.expression += " AND ";
    expansion.expression += "(";
    for (std::size_t w = 0; w < words->size(); ++w) {
      const std::string& word = (*words)[w];
      // An empty word, or one with a space, could not be one quoted token, so it stops the
      // expansion.
      if (word.empty() || word.find(' ') != std::string::npos) return std::optional<Expansion>();
      if (w > 0) expansion.expression += " OR ";
      expansion.expression += '"';
      for (const char c : word) {
        // FTS5 escapes a quote inside a string by doubling it, so ab"c becomes "ab""c".
        if (c == '"') expansion.expression += '"';
        expansion.expression += c;
      }
      expansion.expression += '"';
      if (!expansion.group_map.empty()) expansion.group_map += ' ';
      // Adds one group number per word, in expression order: ("a" OR "ab") AND ("c") gives "0 0
      // 1".
      expansion.group_map += std::to_string(group);
      if (!all_words.empty()) all_words += ' ';
      all_words += word;
    }
    expansion.expression += ")";
  }
  // Each word must read back as itself, or its phrase would not be the word.
  LIRK_ASSIGN_OR_RETURN(const std::optional<std::string> read_back, words_of(db, index, all_words));
  if (read_back != all_words) return std::optional<Expansion>();
  return std::optional<Expansion>(std::move(expansion));
}

}  // namespace

// Creates one row-mode fts5vocab table per index; IF NOT EXISTS makes a repeat call harmless. It
// returns false at the first failing statement and leaves the earlier tables in place.
bool create_word_lists(sqlite3* db) {
  for (const char* index : kIndexes) {
    const std::string sql = "CREATE VIRTUAL TABLE IF NOT EXISTS " + word_list_of(index) +
                            " USING fts5vocab(main, '" + index + "', 'row')";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  }
  return true;
}

Result<std::optional<Expansion>> spell_out(sqlite3* db, const char* index,
                                           std::span<const std::string_view> terms) {
  Result<std::optional<Expansion>> spelled = spell_out_terms(db, index, terms);
  // The caller sees an expansion, no expansion, or a deadline or cancellation error, whichever
  // step failed.
  if (!spelled) return as_written(std::move(spelled).error());
  return spelled;
}

}  // namespace lirk_mcp::store
