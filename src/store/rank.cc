#include "store/rank.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirk_mcp::store {
namespace {

// ------------------------------------------------------------------------------------------
// lirk_phrases

// A term's tokens as the table's tokenizer gives them, each with its colocated flag and
// length, so that two terms with the same key make the same FTS5 phrase.
int collect_token(void* context, int flags, const char* token, int size, int /*start*/,
                  int /*end*/) {
  try {
    append_phrase_key(*static_cast<std::string*>(context), flags, token, size);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

void phrases(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
             sqlite3_value** argv) {
  if (argc != 1) {
    sqlite3_result_error(result, "wrong number of arguments to function lirk_phrases()", -1);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string_view terms(text != nullptr ? text : "",
                               static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  PhraseNumbering numbering;
  std::size_t pos = 0;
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
  sqlite3_result_text64(result, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// ------------------------------------------------------------------------------------------
// lirk_rank

// What stays the same for every row of one query, as bm25 keeps it. bm25 sees one phrase per
// group: a group is a prefix term spelled out as the words it is a prefix of, one phrase per
// word (store/expansion.h); without groups every phrase is a group of its own.
struct RankData {
  std::vector<int> group_of_phrase;
  std::vector<int> group_of_term;  // the terms as written, in order
  std::vector<double> idf;         // per group
  std::vector<double> freq;        // per group, for the current row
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

// The number of rows with a phrase of `group`: as bm25 counts them for the one phrase the
// group stands for.
int rows_with_group(const Fts5ExtensionApi* api, Fts5Context* fts,
                    const std::vector<int>& group_of_phrase, int group, std::int64_t* hits) {
  std::vector<int> phrases;
  for (std::size_t p = 0; p < group_of_phrase.size(); ++p) {
    if (group_of_phrase[p] == group) phrases.push_back(static_cast<int>(p));
  }
  if (phrases.size() == 1) return api->xQueryPhrase(fts, phrases[0], hits, count_row);
  std::vector<std::int64_t> rowids;
  for (const int p : phrases) {
    if (const int rc = api->xQueryPhrase(fts, p, &rowids, list_row); rc != SQLITE_OK) return rc;
  }
  std::sort(rowids.begin(), rowids.end());
  *hits = std::unique(rowids.begin(), rowids.end()) - rowids.begin();
  return SQLITE_OK;
}

// The groups of the query's phrases: none given (a null pointer) is one group per phrase;
// otherwise one group index per phrase, numbered from 0 in order, each phrase's group the
// one before it or the next, so that a group's phrases are neighbours.
std::optional<std::vector<int>> groups_of_phrases(sqlite3_value* map, int phrase_count) {
  std::vector<int> groups;
  if (map == nullptr || sqlite3_value_type(map) == SQLITE_NULL) {
    for (int p = 0; p < phrase_count; ++p) groups.push_back(p);
    return groups;
  }
  std::optional<std::vector<int>> parsed = parse_indexes(map, phrase_count);
  if (!parsed || parsed->size() != static_cast<std::size_t>(phrase_count)) return std::nullopt;
  for (std::size_t p = 0; p < parsed->size(); ++p) {
    const int previous = p == 0 ? -1 : (*parsed)[p - 1];
    if ((*parsed)[p] != previous && (*parsed)[p] != previous + 1) return std::nullopt;
  }
  return parsed;
}

// The document frequencies and the average row length, computed as bm25 computes them. No
// term map (a null pointer or SQL NULL) is the query as written: each group one term, in
// order.
int rank_data(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value* term_map,
              sqlite3_value* group_map, RankData** out) {
  auto* cached = static_cast<RankData*>(api->xGetAuxdata(fts, 0));
  if (cached != nullptr) {
    *out = cached;
    return SQLITE_OK;
  }
  auto data = std::make_unique<RankData>();
  std::optional<std::vector<int>> group_of_phrase =
      groups_of_phrases(group_map, api->xPhraseCount(fts));
  if (!group_of_phrase) return SQLITE_ERROR;
  data->group_of_phrase = std::move(*group_of_phrase);
  const int group_count = data->group_of_phrase.empty() ? 0 : data->group_of_phrase.back() + 1;
  std::optional<std::vector<int>> group_of_term;
  if (term_map == nullptr || sqlite3_value_type(term_map) == SQLITE_NULL) {
    group_of_term.emplace();
    for (int g = 0; g < group_count; ++g) group_of_term->push_back(g);
  } else {
    group_of_term = parse_phrase_map(term_map, group_count);
  }
  if (!group_of_term) return SQLITE_ERROR;
  data->group_of_term = std::move(*group_of_term);
  data->idf.resize(static_cast<std::size_t>(group_count));
  data->freq.resize(static_cast<std::size_t>(group_count));

  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc == SQLITE_OK) data->avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  for (int g = 0; rc == SQLITE_OK && g < group_count; ++g) {
    std::int64_t hits = 0;
    rc = rows_with_group(api, fts, data->group_of_phrase, g, &hits);
    if (rc == SQLITE_OK) {
      double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
      if (idf <= 0.0) idf = 1e-6;
      data->idf[static_cast<std::size_t>(g)] = idf;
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
  // One group has every instance: adding 1.0 that many times gives the count itself. A
  // common word has millions, each a call through FTS5's API.
  if (rc == SQLITE_OK && data.freq.size() == 1) {
    data.freq[0] = static_cast<double>(instances);
    instances = 0;
  }
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) {
      data.freq[static_cast<std::size_t>(data.group_of_phrase[static_cast<std::size_t>(phrase)])] +=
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
  for (const int g : data.group_of_term) {
    const double freq = data.freq[static_cast<std::size_t>(g)];
    sum += data.idf[static_cast<std::size_t>(g)] *
           ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * row_tokens / data.avgdl)));
  }
  *score = -1.0 * sum;
  return SQLITE_OK;
}

void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
          sqlite3_value** argv) {
  if (argc != 1) {
    sqlite3_result_error(result, "wrong number of arguments to function lirk_rank()", -1);
    return;
  }
  RankData* data = nullptr;
  int rc = rank_data(api, fts, argv[0], nullptr, &data);
  if (rc == SQLITE_ERROR) {
    sqlite3_result_error(result, "lirk_rank(): the phrase map does not fit the query", -1);
    return;
  }
  double score = 0.0;
  if (rc == SQLITE_OK) rc = row_score(api, fts, *data, &score);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
    return;
  }
  sqlite3_result_double(result, score);
}

// ------------------------------------------------------------------------------------------
// lirk_collect

// The row's phrase instances, each as an instance of its group, and its column sizes. FTS5
// orders instances by place, then phrase; a group's phrases are neighbours, so by place,
// then group, as the unspelled query orders them.
int read_row(const Fts5ExtensionApi* api, Fts5Context* fts, const RankData& data,
             RankedRows::Saved& saved) {
  int count = 0;
  int rc = api->xInstCount(fts, &count);
  PhraseInstance previous;
  for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
    PhraseInstance instance;
    rc = api->xInst(fts, i, &instance.phrase, &instance.column, &instance.offset);
    if (rc != SQLITE_OK) break;
    instance.phrase = data.group_of_phrase[static_cast<std::size_t>(instance.phrase)];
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

// lirk_collect(table, rows, term map or NULL, group map or NULL)
void collect(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
             sqlite3_value** argv) {
  if (argc != 3) {
    sqlite3_result_error(result, "wrong number of arguments to function lirk_collect()", -1);
    return;
  }
  auto* rows = static_cast<RankedRows*>(sqlite3_value_pointer(argv[0], kRankedRowsPointerType));
  if (rows == nullptr) {
    sqlite3_result_error(result, "lirk_collect(): no rows to collect into", -1);
    return;
  }
  RankData* data = nullptr;
  int rc = rank_data(api, fts, argv[1], argv[2], &data);
  if (rc == SQLITE_ERROR) {
    sqlite3_result_error(result, "lirk_collect(): a map does not fit the query", -1);
    return;
  }
  double score = 0.0;
  if (rc == SQLITE_OK) rc = row_score(api, fts, *data, &score);
  const std::int64_t rowid = api->xRowid(fts);
  if (rc == SQLITE_OK && rows->phrase_sizes().empty()) {
    // Every phrase of a group is one word: the group's size is its first phrase's.
    std::vector<int> sizes;
    for (std::size_t p = 0; p < data->group_of_phrase.size(); ++p) {
      if (static_cast<std::size_t>(data->group_of_phrase[p]) == sizes.size()) {
        sizes.push_back(api->xPhraseSize(fts, static_cast<int>(p)));
      }
    }
    rows->set_phrase_sizes(std::move(sizes));
  }
  if (rc == SQLITE_OK && rows->add(RankedRows::Row{score, rowid})) {
    RankedRows::Saved saved;
    rc = read_row(api, fts, *data, saved);
    rows->keep(rowid, std::move(saved));
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
    return;
  }
  sqlite3_result_null(result);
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

void append_phrase_key(std::string& key, int flags, const char* token, int size) {
  key.push_back((flags & FTS5_TOKEN_COLOCATED) != 0 ? 'c' : 't');
  key.append(std::to_string(size));
  key.push_back(':');
  key.append(token, static_cast<std::size_t>(size));
}

void PhraseNumbering::add(std::string key) {
  if (!map_.empty()) map_.push_back(' ');
  if (key.empty()) {
    map_.push_back('-');
    return;
  }
  const auto [found, inserted] =
      phrase_of_key_.emplace(std::move(key), static_cast<int>(phrase_of_key_.size()));
  map_.append(std::to_string(found->second));
}

std::optional<std::vector<int>> parse_indexes(sqlite3_value* map, int bound) {
  if (bound <= 0) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(map));
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text, static_cast<std::size_t>(sqlite3_value_bytes(map)));
  std::vector<int> indexes;
  std::size_t pos = 0;
  while (true) {
    int index = 0;
    const std::size_t begin = pos;
    while (pos < digits.size() && digits[pos] >= '0' && digits[pos] <= '9') {
      index = index * 10 + (digits[pos] - '0');
      if (index >= bound) return std::nullopt;
      ++pos;
    }
    if (pos == begin) return std::nullopt;
    indexes.push_back(index);
    if (pos == digits.size()) break;
    if (digits[pos] != ' ') return std::nullopt;
    ++pos;
  }
  return indexes;
}

std::optional<std::vector<int>> parse_phrase_map(sqlite3_value* map, int phrase_count) {
  std::optional<std::vector<int>> phrase_of_term = parse_indexes(map, phrase_count);
  if (!phrase_of_term) return std::nullopt;
  std::vector<bool> used(static_cast<std::size_t>(phrase_count), false);
  for (const int phrase : *phrase_of_term) used[static_cast<std::size_t>(phrase)] = true;
  for (const bool phrase_used : used) {
    if (!phrase_used) return std::nullopt;
  }
  return phrase_of_term;
}

namespace {

// Zigzag: small magnitudes of either sign take few bytes.
void put_varint(std::int64_t value, std::string& out) {
  auto bits = (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
  while (bits >= 0x80) {
    out.push_back(static_cast<char>((bits & 0x7F) | 0x80));
    bits >>= 7;
  }
  out.push_back(static_cast<char>(bits));
}

std::int64_t get_varint(std::string_view in, std::size_t& pos) {
  std::uint64_t bits = 0;
  for (int shift = 0; pos < in.size() && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[pos++]);
    bits |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  return static_cast<std::int64_t>(bits >> 1) ^ -static_cast<std::int64_t>(bits & 1);
}

}  // namespace

void pack_instance(const PhraseInstance& instance, const PhraseInstance* previous,
                   std::string& packed) {
  const bool same_column = previous != nullptr && previous->column == instance.column;
  put_varint(instance.phrase, packed);
  put_varint(instance.column, packed);
  put_varint(
      same_column ? static_cast<std::int64_t>(instance.offset) - previous->offset : instance.offset,
      packed);
}

std::vector<PhraseInstance> unpack_instances(std::string_view packed) {
  std::vector<PhraseInstance> instances;
  std::size_t pos = 0;
  while (pos < packed.size()) {
    PhraseInstance instance;
    instance.phrase = static_cast<int>(get_varint(packed, pos));
    instance.column = static_cast<int>(get_varint(packed, pos));
    const std::int64_t offset = get_varint(packed, pos);
    const bool same_column = !instances.empty() && instances.back().column == instance.column;
    instance.offset = static_cast<int>(same_column ? instances.back().offset + offset : offset);
    instances.push_back(instance);
  }
  return instances;
}

bool RankedRows::before(const Row& a, const Row& b) {
  const bool a_null = std::isnan(a.score);
  const bool b_null = std::isnan(b.score);
  if (a_null != b_null) return a_null;
  if (!a_null && a.score != b.score) return a.score < b.score;
  return a.rowid < b.rowid;
}

bool RankedRows::add(Row row) {
  rows_.push_back(row);
  if (keep_ == 0) return false;
  if (best_.size() == keep_) {
    // Rows come in rowid order, so a row equal to the worst kept one comes after it.
    if (!before(row, best_.front())) return false;
    std::pop_heap(best_.begin(), best_.end(), before);
    saved_.erase(best_.back().rowid);
    best_.pop_back();
  }
  best_.push_back(row);
  std::push_heap(best_.begin(), best_.end(), before);
  return true;
}

void RankedRows::keep(std::int64_t rowid, Saved saved) {
  saved_.insert_or_assign(rowid, std::move(saved));
}

void RankedRows::sort() {
  // A search mostly lists rows among the best it kept: those are put in order first, the
  // others only when a walk reaches them.
  sorted_ = std::min(keep_, rows_.size());
  const auto middle = rows_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  std::nth_element(rows_.begin(), middle, rows_.end(), before);
  std::sort(rows_.begin(), middle, before);
}

const RankedRows::Row& RankedRows::at(std::size_t index) {
  if (index >= sorted_) {
    std::sort(rows_.begin() + static_cast<std::ptrdiff_t>(sorted_), rows_.end(), before);
    sorted_ = rows_.size();
  }
  return rows_[index];
}

const RankedRows::Saved* RankedRows::saved(std::int64_t rowid) const {
  const auto found = saved_.find(rowid);
  return found == saved_.end() ? nullptr : &found->second;
}

bool register_rank_functions(fts5_api* api) {
  return api->xCreateFunction(api, kPhrasesFunctionName, nullptr, &guarded<phrases>, nullptr) ==
             SQLITE_OK &&
         api->xCreateFunction(api, kRankFunctionName, nullptr, &guarded<rank>, nullptr) ==
             SQLITE_OK &&
         api->xCreateFunction(api, kCollectFunctionName, nullptr, &guarded<collect>, nullptr) ==
             SQLITE_OK;
}

}  // namespace lirk_mcp::store
