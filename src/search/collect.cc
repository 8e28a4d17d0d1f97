// lirk_collect: one pass over every row a statement's query matches, scoring each exactly as
// bm25() scores the query as written, and keeping the phrase instances of the best rows.
//
// bm25 sums over the phrases as written, so a repeated term counts once per occurrence; the
// pass weights each of the expression's phrases by its count and sums in the written order,
// with bm25's own arithmetic, so the doubles are the same bit for bit. When the statement
// spells prefix terms out, bm25 sees each term's words as the one phrase they stand for.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "search/functions.h"
#include "search/pass.h"

namespace lirk_mcp::search {
namespace {

// What stays the same for every row of one pass, as bm25 keeps it. FTS5 numbers the
// statement's phrases (the words, when terms are spelled out); bm25 counts the expression's.
struct RankData {
  std::vector<int> phrase_of_word;  // for each of the statement's phrases
  std::vector<int> phrase_of_term;  // for each written term, in order
  std::vector<double> idf;          // per phrase of the expression
  std::vector<double> freq;         // per phrase of the expression, for the current row
  double avgdl = 0.0;
};

int count_row(const Fts5ExtensionApi* /*api*/, Fts5Context* /*fts*/, void* context) {
  ++*static_cast<std::int64_t*>(context);
  return SQLITE_OK;
}

int list_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* context) {
  try {
    static_cast<std::vector<std::int64_t>*>(context)->push_back(api->xRowid(fts));
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

// The number of rows with a word of `phrase`: as bm25 counts them for the phrase itself.
int rows_with_phrase(const Fts5ExtensionApi* api, Fts5Context* fts,
                     const std::vector<int>& phrase_of_word, int phrase, std::int64_t* hits) {
  std::vector<int> words;
  for (std::size_t w = 0; w < phrase_of_word.size(); ++w) {
    if (phrase_of_word[w] == phrase) words.push_back(static_cast<int>(w));
  }
  if (words.size() == 1) return api->xQueryPhrase(fts, words[0], hits, count_row);
  std::vector<std::int64_t> rowids;
  for (const int w : words) {
    if (const int rc = api->xQueryPhrase(fts, w, &rowids, list_row); rc != SQLITE_OK) return rc;
  }
  std::sort(rowids.begin(), rowids.end());
  *hits = std::unique(rowids.begin(), rowids.end()) - rowids.begin();
  return SQLITE_OK;
}

// What rank_data answers when the pass does not fit the statement's query; never an SQLite
// code.
constexpr int kDoesNotFit = -1;

// The document frequencies and the average row length, computed as bm25 computes them, once
// per statement.
int rank_data(const Fts5ExtensionApi* api, Fts5Context* fts, const PassQuery& query,
              RankData** out) {
  auto* cached = static_cast<RankData*>(api->xGetAuxdata(fts, 0));
  if (cached != nullptr) {
    *out = cached;
    return SQLITE_OK;
  }
  auto data = std::make_unique<RankData>();
  std::optional<std::vector<int>> words = query.words(api->xPhraseCount(fts));
  if (!words) return kDoesNotFit;
  data->phrase_of_word = std::move(*words);
  const int phrase_count = data->phrase_of_word.empty() ? 0 : data->phrase_of_word.back() + 1;
  std::optional<std::vector<int>> terms = query.terms(phrase_count);
  if (!terms) return kDoesNotFit;
  data->phrase_of_term = std::move(*terms);
  data->idf.resize(static_cast<std::size_t>(phrase_count));
  data->freq.resize(static_cast<std::size_t>(phrase_count));

  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc == SQLITE_OK) data->avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  for (int p = 0; rc == SQLITE_OK && p < phrase_count; ++p) {
    std::int64_t hits = 0;
    rc = rows_with_phrase(api, fts, data->phrase_of_word, p, &hits);
    if (rc == SQLITE_OK) {
      double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
      if (idf <= 0.0) idf = 1e-6;
      data->idf[static_cast<std::size_t>(p)] = idf;
    }
  }
  if (rc != SQLITE_OK) return rc;
  RankData* kept = data.get();
  // FTS5 owns the data from here on, even when it refuses it.
  rc = api->xSetAuxdata(fts, data.release(), [](void* p) {
    std::default_delete<RankData>()(static_cast<RankData*>(p));
  });
  if (rc != SQLITE_OK) return rc;
  *out = kept;
  return SQLITE_OK;
}

// The current row's score: bm25's sum, term by term in the written order, each term written
// exactly as bm25 writes it.
int row_score(const Fts5ExtensionApi* api, Fts5Context* fts, RankData& data, double* score) {
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  std::fill(data.freq.begin(), data.freq.end(), 0.0);
  int instances = 0;
  int rc = api->xInstCount(fts, &instances);
  // One phrase has every instance: adding 1.0 that many times gives the count itself. A
  // common word has millions, each a call through FTS5's API.
  if (rc == SQLITE_OK && data.freq.size() == 1) {
    data.freq[0] = static_cast<double>(instances);
    instances = 0;
  }
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int word = 0;
    int column = 0;
    int offset = 0;
    rc = api->xInst(fts, i, &word, &column, &offset);
    if (rc == SQLITE_OK) {
      data.freq[static_cast<std::size_t>(data.phrase_of_word[static_cast<std::size_t>(word)])] +=
          1.0;
    }
  }
  double row_tokens = 0.0;
  if (rc == SQLITE_OK) {
    int size = 0;
    rc = api->xColumnSize(fts, -1, &size);
    row_tokens = static_cast<double>(size);
  }
  if (rc != SQLITE_OK) return rc;
  double sum = 0.0;
  for (const int p : data.phrase_of_term) {
    const double freq = data.freq[static_cast<std::size_t>(p)];
    sum += data.idf[static_cast<std::size_t>(p)] *
           ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * row_tokens / data.avgdl)));
  }
  *score = -1.0 * sum;
  return SQLITE_OK;
}

// The row's instances, each as an instance of its phrase of the expression, and its column
// sizes. FTS5 orders instances by place, then word; a phrase's words are neighbours, so by
// place, then phrase, as the expression itself orders them.
int read_row(const Fts5ExtensionApi* api, Fts5Context* fts, const RankData& data,
             RankedRows::Saved& saved) {
  int count = 0;
  int rc = api->xInstCount(fts, &count);
  PhraseInstance previous;
  for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
    PhraseInstance instance;
    rc = api->xInst(fts, i, &instance.phrase, &instance.column, &instance.offset);
    if (rc != SQLITE_OK) break;
    instance.phrase = data.phrase_of_word[static_cast<std::size_t>(instance.phrase)];
    pack_instance(instance, i > 0 ? &previous : nullptr, saved.instances);
    previous = instance;
  }
  for (int column = 0; rc == SQLITE_OK && column < api->xColumnCount(fts); ++column) {
    int size = 0;
    rc = api->xColumnSize(fts, column, &size);
    saved.column_sizes.push_back(size);
  }
  return rc;
}

// The sizes of the expression's phrases: each the size of its first word, as every word of a
// spelled-out term is one token.
std::vector<int> phrase_sizes(const Fts5ExtensionApi* api, Fts5Context* fts, const RankData& data) {
  std::vector<int> sizes;
  for (std::size_t w = 0; w < data.phrase_of_word.size(); ++w) {
    if (static_cast<std::size_t>(data.phrase_of_word[w]) == sizes.size()) {
      sizes.push_back(api->xPhraseSize(fts, static_cast<int>(w)));
    }
  }
  return sizes;
}

}  // namespace

// lirk_collect(table, pass)
void collect_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                      int argc, sqlite3_value** argv) {
  if (argc != 1) {
    sqlite3_result_error(result, "wrong number of arguments to function lirk_collect()", -1);
    return;
  }
  Pass* pass = Pass::bound_to(argv[0]);
  if (pass == nullptr) {
    sqlite3_result_error(result, "lirk_collect(): no pass to collect into", -1);
    return;
  }
  RankData* data = nullptr;
  int rc = rank_data(api, fts, pass->query(), &data);
  if (rc == kDoesNotFit) {
    sqlite3_result_error(result, "lirk_collect(): the pass does not fit the query", -1);
    return;
  }
  double score = 0.0;
  if (rc == SQLITE_OK) rc = row_score(api, fts, *data, &score);
  const std::int64_t rowid = api->xRowid(fts);
  if (rc == SQLITE_OK && pass->phrase_sizes().empty()) {
    pass->set_phrase_sizes(phrase_sizes(api, fts, *data));
  }
  if (rc == SQLITE_OK && pass->rows().add(RankedRows::Row{score, rowid})) {
    RankedRows::Saved saved;
    rc = read_row(api, fts, *data, saved);
    pass->rows().keep(rowid, std::move(saved));
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
    return;
  }
  sqlite3_result_null(result);
}

}  // namespace lirk_mcp::search
