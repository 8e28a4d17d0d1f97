// The search engine against the plain algorithm it replaces: one statement per table, with
// FTS5's snippet() column and ordered by bm25(), its rows taken in order, each conversation
// once, until the limit. The literal statements run here beside both of the engine's ways of
// ranking, on fixtures with many hits, ties, duplicates and repeated terms, before and after
// ANALYZE, and each must give the same hits, in the same order, with the same text. The
// literal side builds its match expression and writes the hits down with code of its own, so
// that a fault in the engine's own does not show on both sides alike.

#include "search/engine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sqlite/conversation_row.h"
#include "sqlite/sqlite.h"
#include "support/raw_connection.h"
#include "support/search_test_fixture.h"

namespace lirk_mcp::search {
namespace {

using testing::RawConnection;
using testing::test_uuid;
using testing::uuid_blob;

constexpr const char* kLiteralTranscriptSearch =
    "SELECT lirk.id, lirk.title, lirk.date, lirk.duration, lirk.status, lirk.detectedLanguage, "
    "snippet(transcriptFts, 0, '', '', '\xE2\x80\xA6', 32) AS matchSnippet FROM transcript JOIN "
    "transcriptFts ON transcriptFts.rowid = transcript.rowid JOIN lirk ON lirk.id = "
    "transcript.lirkId WHERE transcriptFts MATCH ?1 AND lirk.status <> ?2 ORDER BY "
    "bm25(transcriptFts)";
constexpr const char* kLiteralSummarySearch =
    "SELECT lirk.id, lirk.title, lirk.date, lirk.duration, lirk.status, lirk.detectedLanguage, "
    "snippet(summaryFts, 0, '', '', '\xE2\x80\xA6', 32) AS matchSnippet FROM summary JOIN "
    "summaryFts ON summaryFts.rowid = summary.rowid JOIN lirk ON lirk.id = summary.lirkId WHERE "
    "summaryFts MATCH ?1 AND lirk.status <> ?2 ORDER BY bm25(summaryFts)";

// The literal algorithm's match expression, built here apart from the engine's: each run of
// ASCII letters and digits and of non-ASCII bytes, quoted, with FTS5's prefix star, joined by
// spaces.
std::string literal_expression(std::string_view query) {
  std::string expression;
  std::string term;
  for (std::size_t i = 0; i <= query.size(); ++i) {
    const auto c = static_cast<unsigned char>(i < query.size() ? query[i] : ' ');
    if (c >= 0x80 || std::isalnum(c) != 0) {
      term.push_back(static_cast<char>(c));
    } else if (!term.empty()) {
      expression += (expression.empty() ? "\"" : " \"") + term + "\"*";
      term.clear();
    }
  }
  return expression;
}

// Hits written down one line each, field by field, apart from the records' own JSON.
std::string written(const std::vector<dto::SearchHit>& hits) {
  std::string out;
  for (const dto::SearchHit& hit : hits) {
    const dto::ConversationSummary& c = hit.conversation;
    out += c.id + " | " + c.title + " | " + c.date + " | " + std::to_string(c.duration_seconds) +
           " | " + c.status + " | " + c.language.value_or("<none>") + " | " + hit.snippet + "\n";
  }
  return out;
}

// One search statement as the literal algorithm runs it (?1 = the match expression, ?2 =
// "capturing"): its hits in the statement's order, each conversation once, until `hits` holds
// `limit`; nothing runs when it already does.
Status collect_hits(sqlite3* db, const std::string& sql, const std::string& expression,
                    std::int64_t limit, std::vector<dto::SearchHit>& hits,
                    std::unordered_set<std::string>& taken) {
  if (static_cast<std::int64_t>(hits.size()) >= limit) return {};
  LIRK_ASSIGN_OR_RETURN(sqlite::Statement statement, sqlite::Statement::prepare(db, sql));
  LIRK_RETURN_IF_ERROR(statement.bind_text(1, expression));
  LIRK_RETURN_IF_ERROR(statement.bind_text(2, "capturing"));
  LIRK_ASSIGN_OR_RETURN(const int snippet_column, statement.column_index("matchSnippet"));
  sqlite::SummaryReader reader;
  while (static_cast<std::int64_t>(hits.size()) < limit) {
    LIRK_ASSIGN_OR_RETURN(const bool row, statement.step());
    if (!row) break;
    LIRK_ASSIGN_OR_RETURN(dto::ConversationSummary conversation, reader.read(statement));
    if (taken.contains(conversation.id)) continue;
    LIRK_ASSIGN_OR_RETURN(std::optional<std::string> snippet,
                          statement.optional_text(snippet_column));
    taken.insert(conversation.id);
    hits.push_back(dto::SearchHit{std::move(conversation), snippet.value_or("")});
  }
  return {};
}

// The literal algorithm's hits, written down; "error" when a statement fails.
std::string literal_search(sqlite3* db, std::string_view query, std::int64_t limit) {
  std::vector<dto::SearchHit> hits;
  std::unordered_set<std::string> taken;
  const std::string expression = literal_expression(query);
  if (!collect_hits(db, kLiteralTranscriptSearch, expression, limit, hits, taken)) return "error";
  if (!collect_hits(db, kLiteralSummarySearch, expression, limit, hits, taken)) return "error";
  return written(hits);
}

// An engine of each way of ranking, each on a read-only connection of its own.
struct Engines {
  Engine& one_pass;
  Engine& sorted;
};

// Both engines' hits for `query` are the literal statements' hits; and there are some, when
// `found`.
void expect_literal_hits(Engines& engines, sqlite3* raw, const std::string& query,
                         std::int64_t limit, bool found = true) {
  SCOPED_TRACE("query " + query + ", limit " + std::to_string(limit));
  const std::string want = literal_search(raw, query, limit);
  ASSERT_NE(want, "error");
  if (found) {
    EXPECT_NE(want, "");
  }
  for (Engine* engine : {&engines.one_pass, &engines.sorted}) {
    SCOPED_TRACE(engine == &engines.one_pass ? "one pass" : "sorted");
    Result<std::vector<dto::SearchHit>> hits = engine->search(query, limit);
    ASSERT_TRUE(hits) << hits.error().chain();
    EXPECT_EQ(written(*hits), want);
  }
}

// How many word lists a connection has made in its temp schema.
int word_lists(sqlite3* db) {
  Result<sqlite::Statement> count = sqlite::Statement::prepare(
      db, "SELECT COUNT(*) FROM temp.sqlite_master WHERE name LIKE 'lirk_words_%'");
  if (!count || !count->step()) return -1;
  return static_cast<int>(count->integer(0).value());
}

class EngineTest : public LibraryTest {
 protected:
  // Runs `compare` with both engines and a plain connection to the same file, once without
  // statistics and once after ANALYZE: the plans, and so the engine's risks, differ.
  template <typename Compare>
  void with_and_without_statistics(Compare&& compare) {
    for (const bool analyzed : {false, true}) {
      SCOPED_TRACE(analyzed ? "after ANALYZE" : "without statistics");
      if (analyzed) db_.exec("ANALYZE");
      const sqlite::Connection one_pass_reader = open_reader();
      const sqlite::Connection sorted_reader = open_reader();
      Engine one_pass(one_pass_reader.get());
      Engine sorted(sorted_reader.get(), Engine::Ranking::Sorted);
      Engines engines{one_pass, sorted};
      RawConnection raw(db_path());
      compare(engines, raw.get());
      // Only the one-pass engine set up its own way: the comparison held both ways.
      EXPECT_EQ(word_lists(one_pass_reader.get()), 2);
      EXPECT_EQ(word_lists(sorted_reader.get()), 0);
    }
  }
};

// Few words, so that rows match often and many times; some texts repeat word for word, so
// that relevance ties; lengths run from a few words to thousands.
std::string search_text(std::uint64_t& state, int words) {
  static const char* const kWords[] = {"the",  "budget",  "review", "team", "plan",
                                       "we",   "agreed",  "q3",     "2025", "תקציב",
                                       "café", "release", "numbers"};
  static const char* const kGaps[] = {" ", " ", " ", ", ", ". ", ": ", "? ", ".\n"};
  std::string text;
  for (int i = 0; i < words; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    if (i > 0) text += kGaps[(state >> 40) % std::size(kGaps)];
    text += kWords[(state >> 20) % std::size(kWords)];
  }
  return text;
}

TEST_F(EngineTest, MatchesTheLiteralStatements) {
  std::uint64_t state = 42;
  std::string sql = "BEGIN;";
  const char* const kStatuses[] = {"complete", "complete", "complete", "failed", "capturing"};
  for (int c = 1; c <= 160; ++c) {
    // Two ids are not 16 bytes: both decode to the empty text, so only the first is listed.
    const std::string id = c <= 2 ? "X'0" + std::to_string(c) + "'" : uuid_blob(test_uuid(c));
    sql += "INSERT INTO lirk VALUES (" + id + ", 'Conversation " + std::to_string(c) +
           "', '2025-01-01 00:00:00', 60, '', '" + kStatuses[c % 5] + "', 'en');";
    const int words = c % 5 == 1 ? 30 : c % 7 == 0 ? 2500 : c % 3 == 0 ? 300 : 12 + c % 40;
    // Every fifth text repeats an earlier one word for word: equal relevance.
    std::uint64_t text_state = c % 5 == 1 ? 7 : state;
    const std::string transcript = search_text(text_state, words);
    state = text_state;
    if (c % 11 != 0) {  // some conversations have no transcript, only a summary
      sql += "INSERT INTO transcript (id, lirkId) VALUES (X'FF" + std::to_string(1000 + c) + "', " +
             id + "); INSERT INTO transcriptFts (rowid, text) VALUES (last_insert_rowid(), '" +
             transcript + "');";
    }
    if (c % 13 == 0) {  // and some have a second transcript
      sql += "INSERT INTO transcript (id, lirkId) VALUES (X'EE" + std::to_string(1000 + c) + "', " +
             id + "); INSERT INTO transcriptFts (rowid, text) VALUES (last_insert_rowid(), '" +
             search_text(state, 50) + "');";
    }
    if (c % 4 != 3) {
      sql += "INSERT INTO summary VALUES (" + id +
             ", 'x', 'en', 0, 0, '2025-01-01 00:00:00'); "
             "INSERT INTO summaryFts (rowid, text) VALUES (last_insert_rowid(), '" +
             search_text(state, 40 + c % 30) + "');";
    }
  }
  db_.exec(sql + "COMMIT;");

  // Repeated terms, and terms the tokenizer reads alike, are evaluated once and must still
  // rank and cut snippets as written; overlapping prefixes stay apart.
  std::string six_times;
  for (int i = 0; i < 6; ++i) six_times += i % 3 == 0 ? "Te " : "te ";
  const std::vector<std::string> queries = {"the",
                                            "budget",
                                            "budget review",
                                            "tea",
                                            "q3 2025",
                                            "תקציב",
                                            "caf",
                                            "plan, team; the",
                                            "zzz",
                                            "budget budget",
                                            "bud budget",
                                            "budget bud budget",
                                            "a a a",
                                            "the plan the we the",
                                            "Budget BUDGET budget",
                                            "café cafe caf",
                                            "re review re release",
                                            "the \xE2\x80\xA6 plan \xE2\x80\xA6 the",
                                            six_times};
  with_and_without_statistics([&](Engines& engines, sqlite3* raw) {
    for (const std::string& query : queries) {
      for (const std::int64_t limit : {1, 5, 20, 100}) {
        expect_literal_hits(engines, raw, query, limit, query != "zzz");
      }
    }
  });
}

// The ranking pass keeps what a snippet needs only of its best rows. When every one of them
// is dropped (here: conversations being recorded, and a conversation's second transcript),
// the rows listed are past them, and their snippets still come out as the literal ones.
TEST_F(EngineTest, ListsRowsPastTheBestRowsItKept) {
  std::string sql = "BEGIN;";
  for (int c = 1; c <= 70; ++c) {
    const bool recording = c <= 50;
    const std::string id = uuid_blob(test_uuid(c));
    sql += "INSERT INTO lirk VALUES (" + id + ", 'Conversation " + std::to_string(c) +
           "', '2025-01-01 00:00:00', 60, '', '" + (recording ? "capturing" : "complete") +
           "', 'en');";
    // Those being recorded say the word most often, so they rank first.
    std::string text = "intro.";
    for (int i = 0; i < 200; ++i) {
      text += (recording ? i % 2 == 0 : i % 20 == c % 20) ? " needle" : " hay";
      if (i % 37 == 0) text += ".";
    }
    sql += "INSERT INTO transcript (id, lirkId) VALUES (X'FF" + std::to_string(1000 + c) + "', " +
           id + "); INSERT INTO transcriptFts (rowid, text) VALUES (last_insert_rowid(), '" + text +
           "');";
    if (c == 60) {  // a second, better transcript of conversation 60
      sql += "INSERT INTO transcript (id, lirkId) VALUES (X'EE" + std::to_string(1000 + c) + "', " +
             id +
             "); INSERT INTO transcriptFts (rowid, text) VALUES (last_insert_rowid(), 'needle "
             "needle needle hay needle');";
    }
  }
  db_.exec(sql + "COMMIT;");
  with_and_without_statistics([&](Engines& engines, sqlite3* raw) {
    for (const std::string query : {"needle", "needle Needle", "need"}) {
      for (const std::int64_t limit : {1, 3, 20, 100})
        expect_literal_hits(engines, raw, query, limit);
    }
  });
}

// Prefix terms are spelled out as the words they start, within bounds, and only where the
// words read back as themselves. Each case holds every way against the literal statements:
// a prefix of more words than are spelled out, terms that together pass that bound, and a
// stemming tokenizer, under which a word ("reviews") is not its own token.
TEST_F(EngineTest, MatchesTheLiteralStatementsWhetherOrNotTermsAreSpelledOut) {
  struct Case {
    const char* name;
    const char* table;  // the transcripts' full-text table
    std::vector<std::string> queries;
  };
  const std::vector<Case> cases = {
      {"plain",
       "CREATE VIRTUAL TABLE transcriptFts USING fts5(text)",
       {"w", "w1", "w5 w6", "w w1 w2", "w1 w2 w3 w4 w5 w6 w7", "rev", "review", "the",
        "the rev w3"}},
      {"stemmed",
       "CREATE VIRTUAL TABLE transcriptFts USING fts5(text, tokenize = 'porter')",
       {"review", "reviews", "rev", "w1", "the", "reviews review REVIEW", "w1 the W1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.exec(std::string("DROP TABLE transcriptFts; ") + c.table);
    std::string sql = "BEGIN; DELETE FROM transcript; DELETE FROM lirk;";
    for (int n = 1; n <= 90; ++n) {
      const std::string id = uuid_blob(test_uuid(n));
      sql += "INSERT INTO lirk VALUES (" + id + ", 'Conversation " + std::to_string(n) +
             "', '2025-01-01 00:00:00', 60, '', 'complete', 'en');";
      // 90 words starting with "w", more than are ever spelled out, and words that stem.
      std::string text = "the w" + std::to_string(n) + " reviews. ";
      for (int i = 0; i < n % 7 + 1; ++i) {
        text += 'w';
        text += std::to_string((n * 7 + i) % 90);
        text += ' ';
      }
      text += n % 3 == 0 ? "reviewed the review" : "reviewing";
      sql += "INSERT INTO transcript (id, lirkId) VALUES (X'FF" + std::to_string(1000 + n) + "', " +
             id + "); INSERT INTO transcriptFts (rowid, text) VALUES (last_insert_rowid(), '" +
             text + "');";
    }
    db_.exec(sql + "COMMIT;");
    with_and_without_statistics([&](Engines& engines, sqlite3* raw) {
      for (const std::string& query : c.queries) {
        for (const std::int64_t limit : {1, 20, 100})
          expect_literal_hits(engines, raw, query, limit);
      }
    });
  }
}

// Snippets find where the default tokenizer's tokens lie in ASCII text without it: every
// ASCII byte but the letters and digits separates tokens. One conversation per byte, its
// words joined by that byte, and a Hebrew one that takes the tokenizer.
TEST_F(EngineTest, CutsSnippetsOfAsciiTextAsTheTokenizerDoes) {
  std::string sql = "BEGIN;";
  for (int byte = 1; byte <= 128; ++byte) {
    const std::string id = uuid_blob(test_uuid(byte));
    sql += "INSERT INTO lirk VALUES (" + id + ", 'Conversation " + std::to_string(byte) +
           "', '2025-01-01 00:00:00', 60, '', 'complete', 'en');";
    const std::string gap = byte == 128    ? std::string(" \xD7\x90 ")
                            : byte == '\'' ? std::string("''")
                                           : std::string(1, static_cast<char>(byte));
    std::string text = "Intro: the start.";
    for (int i = 0; i < 60; ++i) {
      text += gap;
      if (i % 9 == 4) {
        text += "beta";
      } else if (i % 5 == 0) {
        text += "the";
      } else {
        text += 'w';
        text += std::to_string(i);
      }
    }
    sql += "INSERT INTO transcript (id, lirkId) VALUES (X'FF" + std::to_string(1000 + byte) +
           "', " + id +
           "); INSERT INTO transcriptFts (rowid, text) VALUES (last_insert_rowid(), '" + text +
           "');";
  }
  db_.exec(sql + "COMMIT;");
  with_and_without_statistics([&](Engines& engines, sqlite3* raw) {
    for (const std::string query : {"beta", "the", "w1 w2", "Intro"}) {
      expect_literal_hits(engines, raw, query, 100);
    }
  });
}

}  // namespace
}  // namespace lirk_mcp::search
