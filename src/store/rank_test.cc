// A query evaluated with each distinct phrase once, through lirk_phrases' map, against FTS5's
// built-ins on the query as written: the same bm25 doubles, bit for bit, and the same snippets.

#include "store/rank.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/store_test_fixture.h"

namespace lirk_mcp::store {
namespace {

class RankTest : public SqlFunctionTest {
 protected:
  void SetUp() override {
    SqlFunctionTest::SetUp();
    if (HasFatalFailure()) return;
    exec("CREATE VIRTUAL TABLE t USING fts5(text)");
  }

  // Each row's first result as text (doubles as their bit pattern), keyed by the row's rowid;
  // an error becomes the single entry -1.
  std::map<std::int64_t, std::string> rows(const std::string& sql,
                                           const std::vector<std::string>& texts) {
    std::map<std::int64_t, std::string> out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << ": " << sql;
      return out;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      sqlite3_bind_text(statement, static_cast<int>(i + 1), texts[i].data(),
                        static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::string value;
      if (sqlite3_column_type(statement, 1) == SQLITE_FLOAT) {
        const double number = sqlite3_column_double(statement, 1);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        value = std::to_string(number) + " #" + std::to_string(bits);
      } else if (sqlite3_column_type(statement, 1) != SQLITE_NULL) {
        value.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
      }
      out[sqlite3_column_int64(statement, 0)] = value;
    }
    if (rc != SQLITE_DONE) out = {{-1, sqlite3_errmsg(db_)}};
    sqlite3_finalize(statement);
    return out;
  }

  // Sentences from few words, so that rows hold many instances of every term and ties abound;
  // "team…plan" tokenizes to two tokens, a phrase longer than its neighbours.
  void fill() {
    const char* const kWords[] = {"a",    "about", "budget", "Budget", "budgets", "the",
                                  "plan", "café",  "cafe",   "naïve",  "team",    "x"};
    const char* const kGaps[] = {" ", " ", ", ", ". ", ": ", " … ", ".\n"};
    std::uint64_t state = 11;
    const auto next = [&state](std::uint64_t n) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return (state >> 33) % n;
    };
    std::string sql = "BEGIN;";
    for (int row = 0; row < 400; ++row) {
      const std::uint64_t words = row % 9 == 0 ? 300 : 3 + next(60);
      std::string text;
      for (std::uint64_t w = 0; w < words; ++w) {
        if (w > 0) text += kGaps[next(std::size(kGaps))];
        text += kWords[next(std::size(kWords))];
      }
      if (row % 7 == 0) text += " team\xE2\x80\xA6plan";
      sql += "INSERT INTO t VALUES ('" + text + "');";
      if (row % 50 == 0) sql += "INSERT INTO t VALUES ('" + text + "');";  // equal scores
    }
    exec(sql + "COMMIT;");
  }

  // lirk_phrases of space-separated terms.
  std::string phrase_map(const std::string& terms) {
    const auto got = rows("SELECT 0, lirk_phrases(t, ?1) FROM t LIMIT 1", {terms});
    return got.empty() ? "<no row>" : got.begin()->second;
  }
};

// `term` `times` times, separated by spaces.
std::string written_times(const std::string& term, int times) {
  std::string out = term;
  for (int i = 1; i < times; ++i) out += " " + term;
  return out;
}

TEST_F(RankTest, EachDistinctPhraseOnceRanksAndCutsLikeTheQueryAsWritten) {
  fill();
  struct Case {
    std::string terms;  // as a search writes them after cutting the query
    std::string want_map;
  };
  const Case cases[] = {
      {"a a a", "0 0 0"},
      {"budget budget", "0 0"},
      {"bud budget budget bud", "0 1 1 0"},
      {"Budget budget BUDGET", "0 0 0"},  // the tokenizer folds case
      {"caf\xC3\xA9 cafe", "0 0"},        // and drops diacritics
      {"the plan the a the", "0 1 0 2 0"},
      {"a ab a abo about", "0 1 0 2 3"},
      {"team\xE2\x80\xA6plan team team\xE2\x80\xA6plan pl", "0 1 0 2"},
      {"te team\xE2\x80\xA6plan team\xE2\x80\xA6plan te", "0 1 1 0"},
      {"x \xE2\x80\xA6 x \xE2\x80\xA6", "0 - 0 -"},  // FTS5 drops terms of no token
      {written_times("a", 12), written_times("0", 12)},
  };
  for (const Case& c : cases) {
    const std::string& terms = c.terms;
    SCOPED_TRACE(terms.substr(0, 40));
    const std::string map = phrase_map(terms);
    EXPECT_EQ(map, c.want_map);
    // The written query, and the one with each phrase's first term.
    std::string written;
    std::string evaluated;
    std::string evaluated_map;
    std::size_t pos = 0;
    std::size_t map_pos = 0;
    int next_phrase = 0;
    while (pos <= terms.size()) {
      std::size_t end = terms.find(' ', pos);
      if (end == std::string::npos) end = terms.size();
      const std::string quoted = "\"" + terms.substr(pos, end - pos) + "\"*";
      pos = end + 1;
      std::size_t map_end = map.find(' ', map_pos);
      if (map_end == std::string::npos) map_end = map.size();
      const std::string phrase = map.substr(map_pos, map_end - map_pos);
      map_pos = map_end + 1;
      written += (written.empty() ? "" : " ") + quoted;
      if (phrase == "-") continue;
      evaluated_map += (evaluated_map.empty() ? "" : " ") + phrase;
      if (std::stoi(phrase) == next_phrase) {
        evaluated += (evaluated.empty() ? "" : " ") + quoted;
        ++next_phrase;
      }
    }
    const auto bm25 = rows("SELECT rowid, bm25(t) FROM t WHERE t MATCH ?1", {written});
    ASSERT_GT(bm25.size(), 5u);
    EXPECT_EQ(
        rows("SELECT rowid, lirk_rank(t, ?2) FROM t WHERE t MATCH ?1", {evaluated, evaluated_map}),
        bm25);
    for (const char* arguments :
         {"0, '', '', '\xE2\x80\xA6', 32", "0, '[', ']', '..', 6", "-1, '<', '>', '', 0"}) {
      SCOPED_TRACE(arguments);
      EXPECT_EQ(
          rows(std::string("SELECT rowid, lirk_snippet(t, ") + arguments +
                   ", ?2) FROM t WHERE t MATCH ?1",
               {evaluated, evaluated_map}),
          rows(std::string("SELECT rowid, snippet(t, ") + arguments + ") FROM t WHERE t MATCH ?1",
               {written}));
    }
  }
}

TEST_F(RankTest, AMapThatDoesNotFitTheQueryIsAnError) {
  exec("INSERT INTO t VALUES ('the budget plan')");
  const std::string query = "\"the\"* \"budget\"*";
  for (const char* map : {"", "0", "1 1", "0 2", "0 1 x", "0  1", "0 1 ", "-1 0 1"}) {
    SCOPED_TRACE(std::string("map [") + map + "]");
    for (const char* call : {"lirk_rank(t, ?2)", "lirk_snippet(t, 0, '', '', '', 8, ?2)"}) {
      const auto got =
          rows(std::string("SELECT rowid, ") + call + " FROM t WHERE t MATCH ?1", {query, map});
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got.begin()->first, -1) << got.begin()->second;
    }
  }
  EXPECT_EQ(rows("SELECT rowid, lirk_rank(t) FROM t WHERE t MATCH ?1", {query}).begin()->first, -1);
}

// Packed instances come back as they went in, whatever the order, columns and sizes.
TEST(PackedInstancesTest, UnpackGivesBackWhatWasPacked) {
  const std::vector<std::vector<PhraseInstance>> cases = {
      {},
      {{0, 0, 0}},
      {{0, 0, 3}, {1, 0, 4}, {0, 0, 4}, {0, 0, 900}},           // in order, one column
      {{2, 0, 50}, {0, 0, 7}, {1, 0, 7}},                       // out of order
      {{0, 0, 5}, {0, 1, 2}, {3, 1, 9}, {0, 0, 1}},             // columns change
      {{127, 3, 2147483647}, {0, 3, 0}, {255, 0, 2147483647}},  // the extremes
  };
  for (const std::vector<PhraseInstance>& instances : cases) {
    std::string packed;
    for (std::size_t i = 0; i < instances.size(); ++i) {
      pack_instance(instances[i], i > 0 ? &instances[i - 1] : nullptr, packed);
    }
    const std::vector<PhraseInstance> back = unpack_instances(packed);
    ASSERT_EQ(back.size(), instances.size());
    for (std::size_t i = 0; i < instances.size(); ++i) {
      EXPECT_EQ(back[i].phrase, instances[i].phrase);
      EXPECT_EQ(back[i].column, instances[i].column);
      EXPECT_EQ(back[i].offset, instances[i].offset);
    }
  }
}

}  // namespace
}  // namespace lirk_mcp::store
