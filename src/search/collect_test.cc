// A query evaluated with each distinct phrase once, in a pass that knows how often each was
// written, against FTS5's built-ins on the query as written: the same bm25 doubles, bit for
// bit, and the same snippets, whether cut from the statement's query or from what the pass
// kept of the row.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "search/functions.h"
#include "search/pass.h"
#include "sqlite/sqlite.h"
#include "support/search_test_fixture.h"

namespace lirk_mcp::search {
namespace {

// A double as text that tells every bit apart.
std::string exactly(double number) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &number, sizeof bits);
  return std::to_string(number) + " #" + std::to_string(bits);
}

class CollectTest : public SqlFunctionTest {
 protected:
  void SetUp() override {
    SqlFunctionTest::SetUp();
    if (HasFatalFailure()) return;
    exec("CREATE VIRTUAL TABLE t USING fts5(text)");
  }

  // Each row's result after its rowid as text (a double exactly), keyed by the rowid, with
  // `texts` bound to ?1, ?2, ... and `pass`, if any, to the parameter after them; an error
  // becomes the single entry -1.
  std::map<std::int64_t, std::string> rows(const std::string& sql,
                                           const std::vector<std::string>& texts,
                                           Pass* pass = nullptr) {
    std::map<std::int64_t, std::string> out;
    Result<sqlite::Statement> statement = sqlite::Statement::prepare(db_, sql);
    if (!statement) {
      ADD_FAILURE() << statement.error().chain() << ": " << sql;
      return out;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_TRUE(statement->bind_text(static_cast<int>(i + 1), texts[i]));
    }
    if (pass != nullptr) {
      EXPECT_TRUE(pass->bind(*statement, static_cast<int>(texts.size() + 1)));
    }
    while (true) {
      Result<bool> row = statement->step();
      if (!row) return {{-1, row.error().chain()}};
      if (!*row) break;
      sqlite3_value* value = statement->value(1);
      std::string text;
      if (sqlite3_value_type(value) == SQLITE_FLOAT) {
        text = exactly(sqlite3_value_double(value));
      } else if (sqlite3_value_type(value) != SQLITE_NULL) {
        text.assign(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                    static_cast<std::size_t>(sqlite3_value_bytes(value)));
      }
      out[sqlite3_value_int64(statement->value(0))] = text;
    }
    return out;
  }

  // The scores a pass gave the rows of `query`, as rows() writes them.
  std::map<std::int64_t, std::string> collected(const std::string& query, Pass& pass) {
    const auto results =
        rows("SELECT rowid, lirk_collect(t, ?2) FROM t WHERE t MATCH ?1", {query}, &pass);
    if (results.contains(-1)) return results;
    std::map<std::int64_t, std::string> scores;
    pass.rows().sort();
    for (std::size_t i = 0; i < pass.rows().size(); ++i) {
      scores[pass.rows().at(i).rowid] = exactly(pass.rows().at(i).score);
    }
    return scores;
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

// The statements of the query as written and of each distinct phrase once, from the terms and
// the map of their phrases.
struct Evaluated {
  std::string written;
  std::string expression;
  std::vector<int> phrase_of_term;
};

Evaluated evaluate(const std::string& terms, const std::string& map) {
  Evaluated out;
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
    out.written += (out.written.empty() ? "" : " ") + quoted;
    if (phrase == "-") continue;
    out.phrase_of_term.push_back(std::stoi(phrase));
    if (out.phrase_of_term.back() == next_phrase) {
      out.expression += (out.expression.empty() ? "" : " ") + quoted;
      ++next_phrase;
    }
  }
  return out;
}

TEST_F(CollectTest, EachDistinctPhraseOnceRanksAndCutsLikeTheQueryAsWritten) {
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
  // The built-in's arguments after the table, and the same as a pass's shape.
  struct Shape {
    const char* arguments;
    SnippetShape shape;
  };
  const Shape shapes[] = {
      {"0, '', '', '\xE2\x80\xA6', 32", {0, "", "", "\xE2\x80\xA6", 32}},
      {"0, '[', ']', '..', 6", {0, "[", "]", "..", 6}},
      {"-1, '<', '>', '', 0", {-1, "<", ">", "", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terms.substr(0, 40));
    const std::string map = phrase_map(c.terms);
    EXPECT_EQ(map, c.want_map);
    const Evaluated evaluated = evaluate(c.terms, map);
    const auto bm25 = rows("SELECT rowid, bm25(t) FROM t WHERE t MATCH ?1", {evaluated.written});
    ASSERT_GT(bm25.size(), 5u);
    Pass ranking(PassQuery{evaluated.phrase_of_term, {}, false, kHitSnippet}, 0);
    EXPECT_EQ(collected(evaluated.expression, ranking), bm25);

    for (const Shape& s : shapes) {
      SCOPED_TRACE(s.arguments);
      const auto builtin =
          rows(std::string("SELECT rowid, snippet(t, ") + s.arguments + ") FROM t WHERE t MATCH ?1",
               {evaluated.written});
      // From the statement's own query.
      Pass live(PassQuery{evaluated.phrase_of_term, {}, false, s.shape}, 0);
      EXPECT_EQ(rows("SELECT rowid, lirk_snippet(t, ?2, rowid) FROM t WHERE t MATCH ?1",
                     {evaluated.expression}, &live),
                builtin);
      // From what a pass that kept every row saved, on a statement that looks rows up by
      // rowid (and in ASCII text finds the default tokenizer's tokens itself).
      Pass kept(PassQuery{evaluated.phrase_of_term, {}, true, s.shape}, 100000);
      ASSERT_FALSE(collected(evaluated.expression, kept).contains(-1));
      EXPECT_EQ(rows("SELECT rowid, lirk_snippet(t, ?2, rowid) FROM t WHERE rowid IN (SELECT rowid "
                     "FROM t WHERE t MATCH ?1)",
                     {evaluated.expression}, &kept),
                builtin);
    }
  }
}

TEST_F(CollectTest, APassThatDoesNotFitTheQueryIsAnError) {
  exec("INSERT INTO t VALUES ('the budget plan')");
  const std::string query = "\"the\"* \"budget\"*";  // two phrases
  struct Case {
    const char* name;
    PassQuery pass;
    bool snippet_fails;  // a snippet reads the terms, never the words
  };
  const Case cases[] = {
      {"a phrase no term names", {{0}, {}, false, kHitSnippet}, true},
      {"the other one", {{1, 1}, {}, false, kHitSnippet}, true},
      {"a phrase past the last", {{0, 2}, {}, false, kHitSnippet}, true},
      {"a negative phrase", {{-1, 0, 1}, {}, false, kHitSnippet}, true},
      {"fewer words than phrases", {{}, {0}, false, kHitSnippet}, false},
      {"a phrase with no word", {{}, {0, 2}, false, kHitSnippet}, false},
      {"words not from the first phrase", {{}, {1, 1}, false, kHitSnippet}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pass ranking(c.pass, 1);
    const auto ranked =
        rows("SELECT rowid, lirk_collect(t, ?2) FROM t WHERE t MATCH ?1", {query}, &ranking);
    ASSERT_EQ(ranked.size(), 1u);
    EXPECT_EQ(ranked.begin()->first, -1) << ranked.begin()->second;
    Pass cutting(c.pass, 0);
    const auto cut =
        rows("SELECT rowid, lirk_snippet(t, ?2, rowid) FROM t WHERE t MATCH ?1", {query}, &cutting);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut.begin()->first == -1, c.snippet_fails) << cut.begin()->second;
  }
  // Without a pass, neither runs.
  for (const char* call : {"lirk_collect(t, 'a pass')", "lirk_snippet(t, 'a pass', rowid)",
                           "lirk_collect(t)", "lirk_snippet(t, ?2)"}) {
    SCOPED_TRACE(call);
    const auto got =
        rows(std::string("SELECT rowid, ") + call + " FROM t WHERE t MATCH ?1", {query});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.begin()->first, -1);
  }
}

}  // namespace
}  // namespace lirk_mcp::search
