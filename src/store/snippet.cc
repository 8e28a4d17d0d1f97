#include "store/snippet.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "store/rank.h"

namespace lirk_mcp::store {
namespace {

// What FTS5 answers for a position list that points past the end of its row.
constexpr int kCorrupt = SQLITE_CORRUPT_VTAB;

using Instance = PhraseInstance;

// The window the snippet shows, as the built-in chooses it: the best score so far wins only
// when strictly greater, so the first of equal candidates stays.
struct Choice {
  int score = 0;
  int column = 0;
  int start = 0;
  int column_size = 0;  // 0: not yet known
};

// Where each token of a column lies in its text, by position, as far as the column was read:
// the window's text is then copied without reading the column a second time.
struct TokenSpan {
  int start = 0;
  int end = 0;
};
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

// The phrases of the query: their sizes in tokens, and how many written terms each stands
// for (1 each, unless a phrase map says a term was written several times).
struct Phrases {
  std::vector<int> sizes;
  std::vector<int> weights;
};

// The built-in's own scoring of the window [start, start + tokens): 1000 for each phrase seen
// in it, 1 for each further instance, both times the phrase's weight; `adjusted` gets the
// window moved to centre its matches and kept inside the column. Walks every instance:
// quadratic when called per instance, so used only when the linear walk below cannot be.
int reference_score(const std::vector<Instance>& instances, const Phrases& phrases, int column,
                    int column_size, int start, int tokens, int* adjusted) {
  std::vector<unsigned char> seen(phrases.sizes.size(), 0);
  const std::int64_t end = static_cast<std::int64_t>(start) + tokens;
  int score = 0;
  int first = -1;
  int last = 0;
  for (const Instance& instance : instances) {
    if (instance.column != column || instance.offset < start || instance.offset >= end) continue;
    const auto phrase = static_cast<std::size_t>(instance.phrase);
    score += phrases.weights[phrase] * (seen[phrase] ? 1 : 1000);
    seen[phrase] = 1;
    if (first < 0) first = instance.offset;
    last = instance.offset + phrases.sizes[phrase];
  }
  if (adjusted != nullptr) {
    std::int64_t at = first - (tokens - (last - first)) / 2;
    if (at + tokens > column_size) at = column_size - tokens;
    if (at < 0) at = 0;
    *adjusted = static_cast<int>(at);
  }
  return score;
}

// A window sliding forward over one column's instances (in position order): keeps the
// instances whose offset lies in [start, start + tokens) and the weights of the distinct
// phrases they hold. Both ends only move forward, so scoring every candidate costs linear
// time in all.
class SlidingWindow {
 public:
  SlidingWindow(const std::vector<Instance>& instances, const Phrases& phrases)
      : instances_(instances),
        phrases_(phrases),
        counts_(std::make_unique<int[]>(phrases.sizes.size())) {}

  // Moves the window to start at `start` (never earlier than the last call) and scores it
  // like reference_score.
  int score(int start, int tokens, int column_size, int* adjusted) {
    const std::int64_t end = static_cast<std::int64_t>(start) + tokens;
    while (high_ < instances_.size() && instances_[high_].offset < end) add(instances_[high_++]);
    // Every instance before `high_` lies before `end`, so the ones before `start` are a prefix.
    while (low_ < high_ && instances_[low_].offset < start) remove(instances_[low_++]);
    if (adjusted != nullptr) {
      int first = -1;
      int last = 0;
      if (high_ > low_) {
        first = instances_[low_].offset;
        const Instance& final_instance = instances_[high_ - 1];
        last =
            final_instance.offset + phrases_.sizes[static_cast<std::size_t>(final_instance.phrase)];
      }
      std::int64_t at = first - (tokens - (last - first)) / 2;
      if (at + tokens > column_size) at = column_size - tokens;
      if (at < 0) at = 0;
      *adjusted = static_cast<int>(at);
    }
    return seen_ * 1000 + (weighted_ - seen_);
  }

 private:
  void add(const Instance& instance) {
    const auto phrase = static_cast<std::size_t>(instance.phrase);
    if (counts_[phrase]++ == 0) seen_ += phrases_.weights[phrase];
    weighted_ += phrases_.weights[phrase];
  }
  void remove(const Instance& instance) {
    const auto phrase = static_cast<std::size_t>(instance.phrase);
    if (--counts_[phrase] == 0) seen_ -= phrases_.weights[phrase];
    weighted_ -= phrases_.weights[phrase];
  }

  const std::vector<Instance>& instances_;
  const Phrases& phrases_;
  std::unique_ptr<int[]> counts_;  // instances of each phrase in the window
  int seen_ = 0;                   // the weights of the phrases in the window
  int weighted_ = 0;               // the weights of the instances in the window
  std::size_t low_ = 0;
  std::size_t high_ = 0;
};

// Scores every candidate window of column `column` the built-in's way and updates `best`.
// Candidates, in instance order: the window around each instance, then the window starting
// at that instance's sentence (with a bonus), when the column is longer than a snippet.
// Returns kCorrupt, after the candidates before it, at an instance past the column's end.
int choose_in_column(const std::vector<Instance>& instances, const Phrases& phrases, int column,
                     int column_size, const std::vector<int>& firsts, int tokens, Choice& best) {
  std::vector<Instance> in_column;
  for (const Instance& instance : instances) {
    if (instance.column == column) in_column.push_back(instance);
  }
  const bool in_order =
      std::is_sorted(in_column.begin(), in_column.end(),
                     [](const Instance& a, const Instance& b) { return a.offset < b.offset; });
  const bool linear = in_order && tokens > 0;
  SlidingWindow around(in_column, phrases);
  SlidingWindow from_sentence(in_column, phrases);
  std::size_t sentence = 0;
  for (const Instance& instance : in_column) {
    const int at = instance.offset;
    if (at > column_size) return kCorrupt;
    int adjusted = 0;
    const int score =
        linear ? around.score(at, tokens, column_size, &adjusted)
               : reference_score(in_column, phrases, column, column_size, at, tokens, &adjusted);
    if (score > best.score) best = Choice{score, column, adjusted, column_size};

    if (!firsts.empty() && column_size > tokens) {
      while (sentence + 1 < firsts.size() && firsts[sentence + 1] <= at) ++sentence;
      const int sentence_start = firsts[sentence];
      if (sentence_start < at) {
        int sentence_score = linear
                                 ? from_sentence.score(sentence_start, tokens, column_size, nullptr)
                                 : reference_score(in_column, phrases, column, column_size,
                                                   sentence_start, tokens, nullptr);
        sentence_score += sentence_start == 0 ? 120 : 100;
        if (sentence_score > best.score) {
          best = Choice{sentence_score, column, sentence_start, column_size};
        }
      }
    }
  }
  return SQLITE_OK;
}

// The "coalesced" phrase instances of one column: overlapping instances count as one run
// from the first token of the first to the last token of the last.
class CoalescedInstances {
 public:
  CoalescedInstances(const std::vector<Instance>& instances, const std::vector<int>& phrase_sizes,
                     int column)
      : instances_(instances), phrase_sizes_(phrase_sizes), column_(column) {
    next();
  }
  int start() const { return start_; }
  int end() const { return end_; }

  void next() {
    start_ = -1;
    end_ = -1;
    for (; index_ < instances_.size(); ++index_) {
      const Instance& instance = instances_[index_];
      if (instance.column != column_) continue;
      const int last =
          instance.offset - 1 + phrase_sizes_[static_cast<std::size_t>(instance.phrase)];
      if (start_ < 0) {
        start_ = instance.offset;
        end_ = last;
      } else if (instance.offset <= end_) {
        end_ = std::max(end_, last);
      } else {
        break;
      }
    }
  }

 private:
  const std::vector<Instance>& instances_;
  const std::vector<int>& phrase_sizes_;
  int column_;
  std::size_t index_ = 0;
  int start_ = -1;
  int end_ = -1;
};

// Copies the chosen window's text into the output, with the markers around matched runs, as
// the built-in does. Appends stop at a NUL byte, like the built-in's formatting does.
struct Highlighter {
  explicit Highlighter(CoalescedInstances coalesced) : runs(coalesced) {}

  CoalescedInstances runs;
  int position = 0;
  int range_start = 0;
  int range_end = 0;
  const char* open = "";
  const char* close = "";
  const char* text = nullptr;
  int offset = 0;
  std::string out;

  void append(const char* bytes, int size) {
    if (bytes == nullptr) return;
    if (size < 0) size = static_cast<int>(std::strlen(bytes));
    out.append(bytes, ::strnlen(bytes, static_cast<std::size_t>(size)));
  }
};

int highlight_token(void* context, int flags, const char* /*token*/, int /*size*/, int start,
                    int end) {
  auto* h = static_cast<Highlighter*>(context);
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) return SQLITE_OK;
  try {
    const int at = h->position++;
    if (h->range_end > 0) {
      // Nothing past the window can change the output.
      if (at > h->range_end) return SQLITE_DONE;
      if (at < h->range_start) return SQLITE_OK;
      if (h->range_start != 0 && at == h->range_start) h->offset = start;
    }
    if (at == h->runs.start()) {
      h->append(h->text + h->offset, start - h->offset);
      h->append(h->open, -1);
      h->offset = start;
    }
    if (at == h->runs.end()) {
      if (h->range_end != 0 && h->runs.start() < h->range_start) h->append(h->open, -1);
      h->append(h->text + h->offset, end - h->offset);
      h->append(h->close, -1);
      h->offset = end;
      h->runs.next();
    }
    if (h->range_end > 0 && at == h->range_end) {
      h->append(h->text + h->offset, end - h->offset);
      h->offset = end;
      if (at >= h->runs.start() && at < h->runs.end()) h->append(h->close, -1);
    }
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

const char* text_or_empty(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text != nullptr ? text : "";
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
// phrase whose final written term comes last: sorts ours that way. False when the map does not
// fit the query.
bool apply_phrase_map(sqlite3_value* map, int phrase_count, Phrases& phrases,
                      std::vector<Instance>& instances) {
  const std::optional<std::vector<int>> phrase_of_term = parse_phrase_map(map, phrase_count);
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

// The markers and the ellipsis, as the caller passed them.
struct Decoration {
  const char* open = "";
  const char* close = "";
  const char* ellipsis = "";
};

// The chosen window's text with its markers; nothing when the column has no text. `rc` is
// the outcome so far, and the outcome of this.
std::optional<std::string> highlight_window(const Fts5ExtensionApi* api, Fts5Context* fts,
                                            const KnownRow& known,
                                            const std::vector<Instance>& instances,
                                            const Phrases& phrases, Choice best, int tokens,
                                            const std::vector<ColumnTokens>& read,
                                            const Decoration& decoration, int& rc) {
  const char* text = nullptr;
  int text_size = 0;
  if (rc == SQLITE_OK) rc = api->xColumnText(fts, best.column, &text, &text_size);
  if (rc == SQLITE_OK && best.column_size == 0)
    rc = known.column_size(api, fts, best.column, &best.column_size);
  if (text == nullptr) return std::nullopt;
  Highlighter h(CoalescedInstances(instances, phrases.sizes, best.column));
  h.range_start = best.start;
  h.range_end = best.start + tokens - 1;
  h.open = decoration.open;
  h.close = decoration.close;
  h.text = text;
  if (best.start > 0) h.append(decoration.ellipsis, -1);
  while (h.runs.start() >= 0 && h.runs.start() < best.start) h.runs.next();
  // The tokens read while choosing do, when they reach past the window (the highlighter stops
  // there) or are the whole text.
  const ColumnTokens* column_read = static_cast<std::size_t>(best.column) < read.size()
                                        ? &read[static_cast<std::size_t>(best.column)]
                                        : nullptr;
  const bool replay =
      column_read != nullptr &&
      (column_read->whole ||
       (h.range_end > 0 && column_read->spans.size() > static_cast<std::size_t>(h.range_end)));
  if (rc == SQLITE_OK && replay) {
    for (const TokenSpan& span : column_read->spans) {
      const int step = highlight_token(&h, 0, nullptr, 0, span.start, span.end);
      if (step != SQLITE_OK) {
        rc = finished(step);
        break;
      }
    }
  } else if (rc == SQLITE_OK) {
    rc = finished(api->xTokenize(fts, text, text_size, &h, highlight_token));
  }
  if (h.range_end >= best.column_size - 1) {
    h.append(text + h.offset, text_size - h.offset);
  } else {
    h.append(decoration.ellipsis, -1);
  }
  return std::move(h.out);
}

// The snippet of the current row from its phrases and instances, given the built-in's five
// arguments and a phrase map (null when there is none). `rc` is the outcome of reading the
// instances.
void cut_snippet(const Fts5ExtensionApi* api, Fts5Context* fts, const KnownRow& known,
                 sqlite3_context* result, sqlite3_value** argv, sqlite3_value* map,
                 Phrases& phrases, std::vector<Instance>& instances, int rc,
                 const char* map_error) {
  const int column_asked = sqlite3_value_int(argv[0]);
  const Decoration decoration{text_or_empty(argv[1]), text_or_empty(argv[2]),
                              text_or_empty(argv[3])};
  const int tokens = sqlite3_value_int(argv[4]);

  Choice best;
  best.column = column_asked >= 0 ? column_asked : 0;
  if (map != nullptr &&
      !apply_phrase_map(map, static_cast<int>(phrases.sizes.size()), phrases, instances)) {
    sqlite3_result_error(result, map_error, -1);
    return;
  }
  std::vector<ColumnTokens> read;
  rc = choose_window(api, fts, known, column_asked, instances, phrases, tokens, best, read, rc);
  const std::optional<std::string> out =
      highlight_window(api, fts, known, instances, phrases, best, tokens, read, decoration, rc);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
  } else if (out) {
    sqlite3_result_text64(result, out->data(), out->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    sqlite3_result_null(result);
  }
}

// lirk_snippet(table, column, open, close, ellipsis, tokens [, map])
void snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
             sqlite3_value** argv) {
  if (argc != 5 && argc != 6) {
    sqlite3_result_error(result, "wrong number of arguments to function lirk_snippet()", -1);
    return;
  }
  Phrases phrases;
  std::vector<Instance> instances;
  const int rc = read_instances(api, fts, phrases, instances);
  cut_snippet(api, fts, KnownRow{}, result, argv, argc == 6 ? argv[5] : nullptr, phrases, instances,
              rc, "lirk_snippet(): the phrase map does not fit the query");
}

// lirk_saved_snippet(table, column, open, close, ellipsis, tokens, rows, rowid [, map]): the
// same, with the phrases, instances and column sizes that lirk_collect kept of row `rowid` in
// `rows` (a RankedRows) instead of the statement's query. The statement looks the row up by
// rowid without a query, so FTS5 gives it the row's text and tokenizer but nothing of a match.
void saved_snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
                   sqlite3_value** argv) {
  if (argc != 7 && argc != 8) {
    sqlite3_result_error(result, "wrong number of arguments to function lirk_saved_snippet()", -1);
    return;
  }
  const auto* rows =
      static_cast<const RankedRows*>(sqlite3_value_pointer(argv[5], kRankedRowsPointerType));
  const RankedRows::Saved* saved =
      rows != nullptr ? rows->saved(sqlite3_value_int64(argv[6])) : nullptr;
  if (saved == nullptr) {
    sqlite3_result_error(result, "lirk_saved_snippet(): nothing was kept of the row", -1);
    return;
  }
  Phrases phrases;
  phrases.sizes = rows->phrase_sizes();
  phrases.weights.assign(phrases.sizes.size(), 1);
  std::vector<Instance> instances = unpack_instances(saved->instances);
  cut_snippet(api, fts, KnownRow{&saved->column_sizes, rows->default_tokenizer()}, result, argv,
              argc == 8 ? argv[7] : nullptr, phrases, instances, SQLITE_OK,
              "lirk_saved_snippet(): the phrase map does not fit the query");
}

template <void (*Function)(const Fts5ExtensionApi*, Fts5Context*, sqlite3_context*, int,
                           sqlite3_value**)>
void guarded(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
             sqlite3_value** argv) {
  try {
    Function(api, fts, result, argc, argv);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(result);
  }
}

}  // namespace

bool register_snippet_function(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return false;
  }
  sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (api == nullptr || api->iVersion < 2) return false;
  return api->xCreateFunction(api, kSnippetFunctionName, nullptr, &guarded<snippet>, nullptr) ==
             SQLITE_OK &&
         api->xCreateFunction(api, kSavedSnippetFunctionName, nullptr, &guarded<saved_snippet>,
                              nullptr) == SQLITE_OK &&
         register_rank_functions(api);
}

}  // namespace lirk_mcp::store
