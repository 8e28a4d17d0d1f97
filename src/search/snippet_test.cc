// lirk_snippet against FTS5's built-in snippet(): the same bytes for every matching row of
// thousands of generated documents and queries, in several shapes.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixture/random.h"
#include "search/pass.h"
#include "sqlite/sqlite.h"
#include "support/search_test_fixture.h"

namespace lirk_mcp::search {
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

// The built-in's arguments after the table, and the same as a pass's shape.
struct Shape {
  const char* arguments;
  SnippetShape shape;
};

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

  // Every matching row of `query`: the built-in with `arguments` and ours in the same shape,
  // compared as values (text, NULL, or the error each produced).
  void compare(const std::string& table, const std::string& query, const Shape& shape,
               Outcome& outcome) {
    const std::string sql = "SELECT rowid, snippet(" + table + ", " + shape.arguments + "), " +
                            kSnippetFunction + "(" + table + ", ?2, rowid) FROM " + table +
                            " WHERE " + table + " MATCH ?1";
    Result<sqlite::Statement> statement = sqlite::Statement::prepare(db_, sql);
    ASSERT_TRUE(statement) << statement.error().chain();
    Pass pass(PassQuery{{}, {}, false, shape.shape}, 0);
    ASSERT_TRUE(statement->bind_text(1, query));
    ASSERT_TRUE(pass.bind(*statement, 2));
    while (true) {
      Result<bool> row = statement->step();
      ASSERT_TRUE(row) << query << ": " << row.error().chain();
      if (!*row) break;
      ++outcome.compared;
      const auto value = [&](int column) -> std::string {
        sqlite3_value* v = statement->value(column);
        if (sqlite3_value_type(v) == SQLITE_NULL) return "<NULL>";
        return std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                           static_cast<std::size_t>(sqlite3_value_bytes(v)));
      };
      const std::string builtin = value(1);
      const std::string ours = value(2);
      if (builtin != ours && ++outcome.mismatched <= 5) {
        ADD_FAILURE() << table << " row " << sqlite3_value_int64(statement->value(0)) << ", query "
                      << query << ", arguments " << shape.arguments << "\n built-in: [" << builtin
                      << "]\n ours:     [" << ours << "]";
      }
    }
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

  const Shape one_column[] = {
      {"0, '', '', '\xE2\x80\xA6', 32", kHitSnippet},  // what the search asks for
      {"0, '[', ']', '...', 10", {0, "[", "]", "...", 10}},
      {"0, '<b>', '</b>', '', 1", {0, "<b>", "</b>", "", 1}},
      // No positive token count: the built-in's own scoring.
      {"0, '(', ')', '~', 0", {0, "(", ")", "~", 0}},
  };
  const Shape two_columns[] = {
      {"-1, '', '', '\xE2\x80\xA6', 32", {-1, "", "", "\xE2\x80\xA6", 32}},
      {"1, '[', ']', '..', 12", {1, "[", "]", "..", 12}},
      {"0, '', '', '', 5", {0, "", "", "", 5}},
  };
  Outcome outcome;
  for (const std::string& query : queries(random, false)) {
    for (const Shape& shape : one_column) compare("one", query, shape, outcome);
  }
  for (const std::string& query : queries(random, true)) {
    for (const Shape& shape : two_columns) compare("two", query, shape, outcome);
  }
  EXPECT_EQ(outcome.mismatched, 0);
  // The workload itself must match plenty of rows, or the comparison proves nothing.
  EXPECT_GT(outcome.compared, 20000);
}

TEST_F(SnippetTest, AColumnPastTheLastFailsAsInTheBuiltIn) {
  exec("CREATE VIRTUAL TABLE one USING fts5(text)");
  exec("INSERT INTO one (text) VALUES ('the budget review')");
  const Shape past{"3, '', '', '', 5", {3, "", "", "", 5}};
  std::vector<std::string> errors;
  for (const std::string& call : {"snippet(one, " + std::string(past.arguments) + ")",
                                  std::string("lirk_snippet(one, ?1, rowid)")}) {
    SCOPED_TRACE(call);
    Result<sqlite::Statement> statement =
        sqlite::Statement::prepare(db_, "SELECT " + call + " FROM one WHERE one MATCH 'the'");
    ASSERT_TRUE(statement) << statement.error().chain();
    Pass pass(PassQuery{{}, {}, false, past.shape}, 0);
    if (call.starts_with("lirk")) {
      ASSERT_TRUE(pass.bind(*statement, 1));
    }
    const Result<bool> row = statement->step();
    ASSERT_FALSE(row);
    errors.push_back(row.error().chain());
  }
  EXPECT_EQ(errors[0], errors[1]);
}

}  // namespace
}  // namespace lirk_mcp::search
