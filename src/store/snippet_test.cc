// lirk_snippet against FTS5's built-in snippet(): the same bytes for every matching row of
// thousands of generated documents and queries, under several argument sets.

#include "store/snippet.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixture/random.h"
#include "support/store_test_fixture.h"

namespace lirk_mcp::store {
namespace {

using testing::Random;

// Few words, so that rows hold many matches, sentences end in every way the sentence finder
// looks at, and a Hebrew and an accented word stand among them.
const std::vector<std::string> kWords = {
    "the",    "budget",  "review",  "team",    "plan",    "data",      "call",    "release", "we",
    "agreed", "numbers", "quarter", "latency", "pricing", "migration", "support", "hiring",  "next",
    "week",   "design",  "תקציב",   "פגישה",   "café",    "naïve",     "q3",      "2025",    "x"};
const std::vector<std::string> kGaps = {" ",   " ",    " ",   " ",   "  ",  ", ",    ". ",
                                        ": ",  "? ",   "! ",  ".\n", ":\t", ".\r\n", " - ",
                                        ".  ", "\n\n", " … ", ";",   "."};

std::string document(Random& random, std::size_t tokens) {
  std::string text;
  if (random.below(4) == 0) text += kGaps[random.below(kGaps.size())];  // leading separator
  for (std::size_t i = 0; i < tokens; ++i) {
    if (i > 0) text += kGaps[random.below(kGaps.size())];
    text += kWords[random.below(kWords.size())];
  }
  if (random.below(2) == 0) text += kGaps[random.below(kGaps.size())];
  return text;
}

std::size_t document_length(Random& random) {
  switch (random.below(10)) {
    case 0:
      return random.below(3);  // empty, one or two tokens
    case 1:
      return 20 + random.below(30);  // around the snippet size
    case 2:
      return 150 + random.below(500);
    case 3:
      if (random.below(40) == 0) return 2000 + random.below(1500);
      return 60 + random.below(200);
    default:
      return 3 + random.below(100);
  }
}

std::string prefix_term(Random& random) {
  const std::string& word = kWords[random.below(kWords.size())];
  std::string term = "\"";
  term.append(word, 0, 1 + random.below(word.size()));
  return term + "\"*";
}

// The query shapes the search builds (prefix terms joined by AND) and the ones FTS5 offers
// beyond them: phrases of several tokens, OR, NEAR and column filters.
std::vector<std::string> queries(Random& random, bool two_columns) {
  std::vector<std::string> out = {"\"the\"*",
                                  "\"budget\"* \"review\"*",
                                  "\"תקציב\"*",
                                  "\"caf\"*",
                                  "\"the budget\"",
                                  "\"we\" OR \"x\"",
                                  "NEAR(\"team\" \"plan\", 2)",
                                  "\"q3\"* \"2025\"*",
                                  "\"x\""};
  for (int i = 0; i < 14; ++i) out.push_back(prefix_term(random));
  for (int i = 0; i < 8; ++i) out.push_back(prefix_term(random) + " " + prefix_term(random));
  for (int i = 0; i < 4; ++i) {
    out.push_back(prefix_term(random) + " " + prefix_term(random) + " " + prefix_term(random));
  }
  for (int i = 0; i < 4; ++i) {
    out.push_back("\"" + kWords[random.below(kWords.size())] + " " +
                  kWords[random.below(kWords.size())] + "\"");
  }
  for (int i = 0; i < 3; ++i) out.push_back(prefix_term(random) + " OR " + prefix_term(random));
  if (two_columns) {
    out.push_back("b : \"the\"");
    out.push_back("a : \"budget\"* OR b : \"plan\"*");
  }
  return out;
}

class SnippetTest : public SqlFunctionTest {
 protected:
  void insert(const std::string& sql, const std::vector<std::string>& texts) {
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      sqlite3_bind_text(statement, static_cast<int>(i + 1), texts[i].data(),
                        static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
    }
    ASSERT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }

  struct Outcome {
    int compared = 0;
    int mismatched = 0;
  };

  // Every matching row of `query`: the built-in and ours with the same arguments, compared as
  // values (text, NULL, or the error each produced).
  void compare(const std::string& table, const std::string& query, const std::string& arguments,
               Outcome& outcome) {
    const std::string sql = "SELECT rowid, snippet(" + table + ", " + arguments + "), " +
                            kSnippetFunctionName + "(" + table + ", " + arguments + ") FROM " +
                            table + " WHERE " + table + " MATCH ?1";
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    sqlite3_bind_text(statement, 1, query.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      ++outcome.compared;
      const auto value = [&](int column) -> std::string {
        if (sqlite3_column_type(statement, column) == SQLITE_NULL) return "<NULL>";
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      };
      const std::string builtin = value(1);
      const std::string ours = value(2);
      if (builtin != ours && ++outcome.mismatched <= 5) {
        ADD_FAILURE() << table << " row " << sqlite3_column_int64(statement, 0) << ", query "
                      << query << ", arguments " << arguments << "\n built-in: [" << builtin
                      << "]\n ours:     [" << ours << "]";
      }
    }
    ASSERT_EQ(rc, SQLITE_DONE) << query << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }
};

TEST_F(SnippetTest, MatchesTheBuiltInOnGeneratedDocumentsAndQueries) {
  exec("CREATE VIRTUAL TABLE one USING fts5(text)");
  exec("CREATE VIRTUAL TABLE two USING fts5(a, b)");
  Random random(7);
  exec("BEGIN");
  for (int i = 0; i < 1000; ++i) {
    insert("INSERT INTO one (text) VALUES (?1)", {document(random, document_length(random))});
  }
  for (int i = 0; i < 200; ++i) {
    insert("INSERT INTO two (a, b) VALUES (?1, ?2)",
           {document(random, document_length(random)), document(random, document_length(random))});
  }
  // Identical rows, and a text with a NUL byte inside (the built-in's copies stop there).
  for (int i = 0; i < 3; ++i)
    insert("INSERT INTO one (text) VALUES (?1)", {"the budget. the plan: the"});
  insert("INSERT INTO one (text) VALUES (?1)", {std::string("the budget\0 the plan the end", 28)});
  exec("COMMIT");

  const std::vector<std::string> argument_sets = {
      "0, '', '', '\xE2\x80\xA6', 32",  // what the search asks for
      "0, '[', ']', '...', 10", "0, '<b>', '</b>', '', 1",
      "0, '(', ')', '~', 0",  // no positive token count: the built-in's own scoring
  };
  Outcome outcome;
  for (const std::string& query : queries(random, false)) {
    for (const std::string& arguments : argument_sets) compare("one", query, arguments, outcome);
  }
  for (const std::string& query : queries(random, true)) {
    for (const char* arguments :
         {"-1, '', '', '\xE2\x80\xA6', 32", "1, '[', ']', '..', 12", "0, '', '', '', 5"}) {
      compare("two", query, arguments, outcome);
    }
  }
  EXPECT_EQ(outcome.mismatched, 0);
  // The workload itself must match plenty of rows, or the comparison proves nothing.
  EXPECT_GT(outcome.compared, 20000);
}

TEST_F(SnippetTest, AnswersLikeTheBuiltInForBadArguments) {
  exec("CREATE VIRTUAL TABLE one USING fts5(text)");
  exec("INSERT INTO one (text) VALUES ('the budget review')");
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db_, "SELECT lirk_snippet(one, 0, '', '') FROM one WHERE one MATCH 'the'",
                         -1, &statement, nullptr),
      SQLITE_OK);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_ERROR);
  EXPECT_STREQ(sqlite3_errmsg(db_), "wrong number of arguments to function lirk_snippet()");
  sqlite3_finalize(statement);
  // A column past the last fails in both, with the same code.
  std::vector<int> codes;
  for (const char* function : {"snippet", "lirk_snippet"}) {
    const std::string sql = std::string("SELECT ") + function +
                            "(one, 3, '', '', '', 5) FROM one WHERE one MATCH 'the'";
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    codes.push_back(sqlite3_step(statement));
    sqlite3_finalize(statement);
  }
  EXPECT_NE(codes[0], SQLITE_ROW);
  EXPECT_EQ(codes[0], codes[1]);
}

}  // namespace
}  // namespace lirk_mcp::store
