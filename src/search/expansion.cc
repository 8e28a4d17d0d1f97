#include "search/expansion.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

#include "search/functions.h"
#include "search/phrases.h"
#include "sqlite/sqlite.h"

namespace lirk_mcp::search {
namespace {

std::string word_list_of(std::string_view index) { return "temp.lirk_words_" + std::string(index); }

// A failure that stopped the read is the caller's; any other only means "as written".
Result<std::optional<Expansion>> as_written(Error error) {
  if (error.kind() == ErrorKind::DeadlineExceeded || error.kind() == ErrorKind::Cancelled) {
    return error;
  }
  return std::optional<Expansion>();
}

// What the tokenizer makes of one term: its tokens as lirk_phrases keys them (search/phrases.h),
// the first token, and how many.
struct TermTokens {
  std::string key;
  std::string first;
  int count = 0;
  bool colocated = false;
};

int collect_token(void* context, int flags, const char* token, int size, int /*start*/,
                  int /*end*/) {
  auto* tokens = static_cast<TermTokens*>(context);
  try {
    tokens->colocated = tokens->colocated || (flags & FTS5_TOKEN_COLOCATED) != 0;
    append_phrase_key(tokens->key, flags, token, size);
    if (++tokens->count == 1) tokens->first.assign(token, static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

// What FTS5's default tokenizer, the one of a table without a tokenize option, makes of each
// of `terms`; nothing when it fails. No table is read.
std::optional<std::vector<TermTokens>> tokenize(sqlite3* db,
                                                std::span<const std::string_view> terms) {
  // Whatever keeps the tokenizer out of reach leaves the terms as they are.
  const Result<fts5_api*> found = fts5_of(db);
  fts5_api* const api = found ? *found : nullptr;
  if (api == nullptr) return std::nullopt;
  void* context = nullptr;
  fts5_tokenizer methods{};
  if (api->xFindTokenizer(api, nullptr, &context, &methods) != SQLITE_OK) return std::nullopt;
  Fts5Tokenizer* tokenizer = nullptr;
  if (methods.xCreate(context, nullptr, 0, &tokenizer) != SQLITE_OK) return std::nullopt;
  std::vector<TermTokens> tokenized;
  for (const std::string_view term : terms) {
    TermTokens& tokens = tokenized.emplace_back();
    const int rc = methods.xTokenize(tokenizer, &tokens, FTS5_TOKENIZE_QUERY, term.data(),
                                     static_cast<int>(term.size()), collect_token);
    if (rc != SQLITE_OK) break;
  }
  methods.xDelete(tokenizer);
  if (tokenized.size() != terms.size()) return std::nullopt;
  return tokenized;
}

// Each of `terms` as the one plain token the default tokenizer makes of it; nothing when a
// term is not.
std::optional<std::vector<std::string>> words_of(sqlite3* db,
                                                 std::span<const std::string_view> terms) {
  std::optional<std::vector<TermTokens>> tokenized = tokenize(db, terms);
  if (!tokenized) return std::nullopt;
  std::vector<std::string> words;
  for (TermTokens& tokens : *tokenized) {
    if (tokens.count != 1 || tokens.colocated) return std::nullopt;
    words.push_back(std::move(tokens.first));
  }
  return words;
}

// The first text after every text that starts with `prefix`, bytewise; nothing when there is
// none.
std::optional<std::string> after_prefix(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (prefix.empty()) return std::nullopt;
  prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// The words of the index that start with `prefix`, in order; nothing beyond `most`.
Result<std::optional<std::vector<std::string>>> words_starting(sqlite3* db, std::string_view index,
                                                               const std::string& prefix,
                                                               std::size_t most) {
  const std::optional<std::string> end = after_prefix(prefix);
  LIRK_ASSIGN_OR_RETURN(
      sqlite::Statement statement,
      sqlite::Statement::prepare(db, "SELECT term FROM " + word_list_of(index) +
                                         " WHERE term >= ?1" + (end ? " AND term < ?2" : "")));
  LIRK_RETURN_IF_ERROR(statement.bind_text(1, prefix));
  if (end) LIRK_RETURN_IF_ERROR(statement.bind_text(2, *end));
  std::vector<std::string> words;
  while (true) {
    LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
    if (!more) break;
    LIRK_ASSIGN_OR_RETURN(std::string word, statement.required_text(0));
    if (!word.starts_with(prefix)) break;
    if (words.size() == most) return std::optional<std::vector<std::string>>();
    words.push_back(std::move(word));
  }
  return std::optional<std::vector<std::string>>(std::move(words));
}

Result<std::optional<Expansion>> spell_out_terms(sqlite3* db, std::string_view index,
                                                 std::span<const std::string_view> terms) {
  if (terms.empty()) return std::optional<Expansion>();
  const std::optional<std::vector<std::string>> prefixes = words_of(db, terms);
  if (!prefixes) return std::optional<Expansion>();

  Expansion expansion;
  std::vector<std::string> all_words;
  for (std::size_t group = 0; group < prefixes->size(); ++group) {
    LIRK_ASSIGN_OR_RETURN(
        const std::optional<std::vector<std::string>> words,
        words_starting(db, index, (*prefixes)[group], kMaxSpelledWords - all_words.size()));
    if (!words || words->empty()) return std::optional<Expansion>();
    if (group > 0) expansion.expression += " AND ";
    expansion.expression += "(";
    for (std::size_t w = 0; w < words->size(); ++w) {
      const std::string& word = (*words)[w];
      if (w > 0) expansion.expression += " OR ";
      expansion.expression += '"';
      for (const char c : word) {
        if (c == '"') expansion.expression += '"';
        expansion.expression += c;
      }
      expansion.expression += '"';
      expansion.phrase_of_word.push_back(static_cast<int>(group));
      all_words.push_back(word);
    }
    expansion.expression += ")";
  }
  // Each word must read back as itself, or its phrase would not be the word.
  const std::vector<std::string_view> written(all_words.begin(), all_words.end());
  if (words_of(db, written) != all_words) return std::optional<Expansion>();
  return std::optional<Expansion>(std::move(expansion));
}

// Runs one CREATE; never kept prepared, as it runs once per table and connection.
Status create_once(sqlite3* db, const std::string& sql) {
  LIRK_ASSIGN_OR_RETURN(sqlite::Statement statement,
                        sqlite::Statement::prepare_single_use(db, sql));
  LIRK_ASSIGN_OR_RETURN(const bool row, statement.step());
  (void)row;  // a CREATE returns none
  return {};
}

}  // namespace

Result<bool> tokenized_plainly(sqlite3* db, std::string_view index) {
  LIRK_ASSIGN_OR_RETURN(
      sqlite::Statement statement,
      sqlite::Statement::prepare(
          db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  LIRK_RETURN_IF_ERROR(statement.bind_text(1, index));
  LIRK_ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return false;
  LIRK_ASSIGN_OR_RETURN(const std::optional<std::string> sql, statement.optional_text(0));
  if (!sql) return false;
  std::string lower = *sql;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("using fts5") != std::string::npos &&
         lower.find("tokenize") == std::string::npos && lower.find("detail") == std::string::npos;
}

std::optional<std::string> default_phrase_map(sqlite3* db,
                                              std::span<const std::string_view> terms) {
  std::optional<std::vector<TermTokens>> tokenized = tokenize(db, terms);
  if (!tokenized) return std::nullopt;
  PhraseNumbering numbering;
  for (TermTokens& tokens : *tokenized) numbering.add(std::move(tokens.key));
  return numbering.map();
}

Result<bool> create_word_list(sqlite3* db, std::string_view index) {
  const Status created =
      create_once(db, "CREATE VIRTUAL TABLE IF NOT EXISTS " + word_list_of(index) +
                          " USING fts5vocab(main, '" + std::string(index) + "', 'row')");
  if (created) return true;
  const ErrorKind kind = created.error().kind();
  if (kind == ErrorKind::Unavailable || kind == ErrorKind::DeadlineExceeded) {
    return created.error();
  }
  return false;
}

Result<std::optional<Expansion>> spell_out(sqlite3* db, const char* index,
                                           std::span<const std::string_view> terms) {
  Result<std::optional<Expansion>> spelled = spell_out_terms(db, index, terms);
  if (!spelled) return as_written(std::move(spelled).error());
  return spelled;
}

}  // namespace lirk_mcp::search
