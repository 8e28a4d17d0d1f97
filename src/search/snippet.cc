// lirk_snippet (search/functions.h): what FTS5's built-in snippet() returns, byte for byte,
// in time linear in the row's matches (search/snippet_window.h chooses the window,
// search/snippet_text.h writes it). It follows the built-in's steps through the same FTS5
// extension API calls: the same instances, sentence starts, scores and tie-breaks, the same
// window, the same text.
//
// A pass that evaluates each distinct phrase of the query once says how often each was
// written (PassQuery::phrase_of_term): a phrase that stands for several written terms then
// scores as that many phrases, as in the query as written. A row the pass kept is cut from
// what it kept, on a statement that only looks the row up by rowid.

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "search/functions.h"
#include "search/pass.h"
#include "search/ranked_rows.h"
#include "search/snippet_text.h"
#include "search/snippet_window.h"

namespace lirk_mcp::search {
namespace {

using Instance = PhraseInstance;

// Where each token of a column lies in its text, by position, as far as the column was read:
// the window's text is then copied without reading the column a second time.
struct ColumnTokens {
  std::vector<TokenSpan> spans;
  bool whole = false;  // the tokenizer reached the end of the text
};

// Records the first token of every sentence, as the built-in does: token 0, and every token
// that follows white space (space, tab, CR, LF) preceded by "." or ":"; and where each token
// lies. Stops once past `last_needed`, as no later sentence start or token is ever looked at.
struct SentenceFinder {
  const char* text = nullptr;
  int position = 0;
  int last_needed = INT_MAX;
  std::vector<int> firsts;
  ColumnTokens tokens;
};

int find_sentences(void* context, int flags, const char* /*token*/, int /*size*/, int start,
                   int end) {
  auto* finder = static_cast<SentenceFinder*>(context);
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) return SQLITE_OK;
  try {
    if (finder->position > 0) {
      int i = start - 1;
      char c = 0;
      for (; i >= 0; --i) {
        c = finder->text[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      }
      if (i != start - 1 && (c == '.' || c == ':')) finder->firsts.push_back(finder->position);
    } else {
      finder->firsts.push_back(0);
    }
    finder->tokens.spans.push_back(TokenSpan{start, end});
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  ++finder->position;
  return finder->position > finder->last_needed ? SQLITE_DONE : SQLITE_OK;
}

// A tokenizer stopped early by a callback answers SQLITE_DONE (FTS5's own tokenizers turn it
// into SQLITE_OK); either way the text was read as far as needed.
int finished(int rc) { return rc == SQLITE_DONE ? SQLITE_OK : rc; }

// The query's phrases and their instances in the row. The built-in allocates one flag per
// phrase first; with no phrase that allocation fails, it then skips counting the instances
// (there are none) and goes on.
int read_instances(const Fts5ExtensionApi* api, Fts5Context* fts, Phrases& phrases,
                   std::vector<Instance>& instances) {
  const int phrase_count = api->xPhraseCount(fts);
  if (phrase_count <= 0) return SQLITE_OK;
  for (int p = 0; p < phrase_count; ++p) phrases.sizes.push_back(api->xPhraseSize(fts, p));
  phrases.weights.assign(phrases.sizes.size(), 1);
  int count = 0;
  int rc = api->xInstCount(fts, &count);
  for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
    Instance instance;
    rc = api->xInst(fts, i, &instance.phrase, &instance.column, &instance.offset);
    instances.push_back(instance);
  }
  return rc;
}

// The query as written held phrase p weights[p] times. Its instances came in the order of
// column, offset and written phrase index, so of the instances at one place the last is the
// phrase whose final written term comes last: sorts ours that way. False when the pass's
// terms do not fit the query.
bool weigh_phrases(const PassQuery& query, Phrases& phrases, std::vector<Instance>& instances) {
  const std::optional<std::vector<int>> phrase_of_term =
      query.terms(static_cast<int>(phrases.sizes.size()));
  if (!phrase_of_term) return false;
  std::vector<std::size_t> last_term(phrases.sizes.size(), 0);
  phrases.weights.assign(phrases.sizes.size(), 0);
  for (std::size_t term = 0; term < phrase_of_term->size(); ++term) {
    const auto phrase = static_cast<std::size_t>((*phrase_of_term)[term]);
    ++phrases.weights[phrase];
    last_term[phrase] = term;
  }
  std::stable_sort(instances.begin(), instances.end(),
                   [&last_term](const Instance& x, const Instance& y) {
                     if (x.column != y.column) return x.column < y.column;
                     if (x.offset != y.offset) return x.offset < y.offset;
                     return last_term[static_cast<std::size_t>(x.phrase)] <
                            last_term[static_cast<std::size_t>(y.phrase)];
                   });
  return true;
}

// What is known of a row beyond what FTS5 gives: the column sizes the ranking pass kept (a
// statement without the query has no sizes of its own), and whether the table uses FTS5's
// default tokenizer, whose tokens in ASCII text are found here without it.
struct KnownRow {
  const std::vector<int>* sizes = nullptr;
  bool default_tokenizer = false;

  int column_size(const Fts5ExtensionApi* api, Fts5Context* fts, int column, int* size) const {
    if (sizes == nullptr) return api->xColumnSize(fts, column, size);
    if (column < 0 || static_cast<std::size_t>(column) >= sizes->size()) return SQLITE_RANGE;
    *size = (*sizes)[static_cast<std::size_t>(column)];
    return SQLITE_OK;
  }
};

bool is_ascii_word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// What tokenize_ascii answers for text that is not all ASCII, having given no token.
constexpr int kNotAscii = -1;

// FTS5's default tokenizer (unicode61, no options) on ASCII text: each longest run of ASCII
// letters and digits is a token, and every other ASCII byte separates tokens. Each token goes
// to `callback` where it lies, unfolded (the callbacks here only read where tokens lie); a
// callback's SQLITE_DONE stops the walk as the tokenizer stops it. The tokenizer's call per
// token costs more than the walk, and a snippet reads its transcript up to the last match.
int tokenize_ascii(const char* text, int size, void* context,
                   int (*callback)(void*, int, const char*, int, int, int)) {
  for (int i = 0; i < size; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return kNotAscii;
  }
  int i = 0;
  while (true) {
    while (i < size && !is_ascii_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    if (i == size) return SQLITE_OK;
    const int start = i;
    while (i < size && is_ascii_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    const int rc = callback(context, 0, text + start, i - start, start, i);
    if (rc != SQLITE_OK) return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
}

// Chooses the window of `tokens` tokens to show, among the columns asked for (all when
// `column_asked` is negative), into `best`, and keeps where the tokens of each column read
// lie in `read` (by column). As in the built-in, each column's reads replace the outcome `rc`
// so far; with no column to look at, it stays.
int choose_window(const Fts5ExtensionApi* api, Fts5Context* fts, const KnownRow& known,
                  int column_asked, const std::vector<Instance>& instances, const Phrases& phrases,
                  int tokens, Choice& best, std::vector<ColumnTokens>& read, int rc) {
  const int columns = api->xColumnCount(fts);
  read.assign(static_cast<std::size_t>(std::max(columns, 0)), ColumnTokens{});
  SentenceFinder finder;
  for (int column = 0; column < columns; ++column) {
    if (column_asked >= 0 && column_asked != column) continue;
    int size = 0;
    finder.position = 0;
    finder.firsts.clear();
    finder.tokens = ColumnTokens{};
    // Every window starts at or before the last instance: reading `tokens` further covers
    // the text the window shows.
    std::int64_t last_instance = -1;
    for (const Instance& instance : instances) {
      if (instance.column == column)
        last_instance = std::max<std::int64_t>(last_instance, instance.offset);
    }
    finder.last_needed =
        static_cast<int>(std::min<std::int64_t>(last_instance + std::max(tokens, 0), INT_MAX));
    rc = api->xColumnText(fts, column, &finder.text, &size);
    if (rc != SQLITE_OK) break;
    int tokenized = known.default_tokenizer
                        ? tokenize_ascii(finder.text, size, &finder, find_sentences)
                        : kNotAscii;
    if (tokenized == kNotAscii) {
      tokenized = api->xTokenize(fts, finder.text, size, &finder, find_sentences);
    }
    finder.tokens.whole = tokenized == SQLITE_OK && finder.position <= finder.last_needed;
    read[static_cast<std::size_t>(column)] = std::move(finder.tokens);
    rc = finished(tokenized);
    if (rc != SQLITE_OK) break;
    int column_size = 0;
    rc = known.column_size(api, fts, column, &column_size);
    if (rc != SQLITE_OK) break;
    rc = choose_in_column(instances, phrases, column, column_size, finder.firsts, tokens, best);
  }
  return rc;
}

// The chosen window's text with its markers; nothing when the column has no text. `rc` is
// the outcome so far, and the outcome of this.
std::optional<std::string> write_window(const Fts5ExtensionApi* api, Fts5Context* fts,
                                        const KnownRow& known,
                                        const std::vector<Instance>& instances,
                                        const Phrases& phrases, Choice best,
                                        const SnippetShape& shape,
                                        const std::vector<ColumnTokens>& read, int& rc) {
  const char* text = nullptr;
  int text_size = 0;
  if (rc == SQLITE_OK) rc = api->xColumnText(fts, best.column, &text, &text_size);
  if (rc == SQLITE_OK && best.column_size == 0)
    rc = known.column_size(api, fts, best.column, &best.column_size);
  if (text == nullptr) return std::nullopt;
  WindowWriter writer(instances, phrases.sizes, best.column, best.start, shape.tokens, shape, text);
  // The tokens read while choosing do, when they reach past the window (the writer stops
  // there) or are the whole text.
  const ColumnTokens* column_read = static_cast<std::size_t>(best.column) < read.size()
                                        ? &read[static_cast<std::size_t>(best.column)]
                                        : nullptr;
  const int last = writer.last_token();
  const bool replay = column_read != nullptr &&
                      (column_read->whole ||
                       (last > 0 && column_read->spans.size() > static_cast<std::size_t>(last)));
  if (rc == SQLITE_OK && replay) {
    rc = finished(writer.take_tokens(column_read->spans));
  } else if (rc == SQLITE_OK) {
    rc = finished(api->xTokenize(fts, text, text_size, &writer, WindowWriter::take_token));
  }
  return std::move(writer).finish(text_size, best.column_size);
}

// The snippet of the current row, in the pass's shape, from its phrases and instances. `rc`
// is the outcome of reading the instances.
void cut_snippet(const Fts5ExtensionApi* api, Fts5Context* fts, const KnownRow& known,
                 const PassQuery& query, sqlite3_context* result, Phrases& phrases,
                 std::vector<Instance>& instances, int rc) {
  const SnippetShape& shape = query.snippet;
  Choice best;
  best.column = shape.column >= 0 ? shape.column : 0;
  if (!query.phrase_of_term.empty() && !weigh_phrases(query, phrases, instances)) {
    sqlite3_result_error(result, "lirk_snippet(): the pass does not fit the query", -1);
    return;
  }
  std::vector<ColumnTokens> read;
  rc = choose_window(api, fts, known, shape.column, instances, phrases, shape.tokens, best, read,
                     rc);
  const std::optional<std::string> out =
      write_window(api, fts, known, instances, phrases, best, shape, read, rc);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
  } else if (out) {
    sqlite3_result_text64(result, out->data(), out->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    sqlite3_result_null(result);
  }
}

}  // namespace

// lirk_snippet(table, pass, rowid)
void snippet_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                      int argc, sqlite3_value** argv) {
  if (argc != 2) {
    sqlite3_result_error(result, "wrong number of arguments to function lirk_snippet()", -1);
    return;
  }
  const Pass* pass = Pass::bound_to(argv[0]);
  if (pass == nullptr) {
    sqlite3_result_error(result, "lirk_snippet(): no pass to cut for", -1);
    return;
  }
  Phrases phrases;
  std::vector<Instance> instances;
  // FTS5's xRowid reads the query's current row, which a lookup by rowid does not have: the
  // statement names the row.
  if (const RankedRows::Saved* saved = pass->rows().saved(sqlite3_value_int64(argv[1]))) {
    // The statement looks the row up by rowid without a query, so FTS5 gives it the row's
    // text and tokenizer but nothing of a match: the pass kept the rest.
    phrases.sizes = pass->phrase_sizes();
    phrases.weights.assign(phrases.sizes.size(), 1);
    instances = unpack_instances(saved->instances);
    cut_snippet(api, fts, KnownRow{&saved->column_sizes, pass->query().default_tokenizer},
                pass->query(), result, phrases, instances, SQLITE_OK);
    return;
  }
  const int rc = read_instances(api, fts, phrases, instances);
  cut_snippet(api, fts, KnownRow{}, pass->query(), result, phrases, instances, rc);
}

}  // namespace lirk_mcp::search
