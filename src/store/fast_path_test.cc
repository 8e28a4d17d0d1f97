// The store's fast paths against the statements they replace: search ranks without snippets
// and builds snippets for the kept hits only; list_people walks persons in listing order,
// reads members, addresses and counts with one plan whatever the statistics say, and keeps
// what it learned while the database does not change. Each test runs the literal statements
// here, on fixtures with many hits, ties, duplicates and merges, before and after ANALYZE,
// and requires the same JSON from the store.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/conversions.h"
#include "store/queries.h"
#include "store/search.h"
#include "support/store_test_fixture.h"

namespace lirk_mcp::store {
namespace {

using testing::test_uuid;
using testing::uuid_blob;

// ------------------------------------------------------------------------------------------
// list_people as the literal statements give it.

constexpr const char* kLiteralPeopleBase =
    "WITH RECURSIVE ancestry(personId, canonicalId) AS (SELECT id, id FROM person UNION SELECT "
    "ancestry.personId, personMerge.canonicalPersonId FROM ancestry JOIN personMerge ON "
    "personMerge.aliasPersonId = ancestry.canonicalId WHERE personMerge.undoneAt IS NULL), roots "
    "AS (SELECT ancestry.personId, ancestry.canonicalId FROM ancestry WHERE NOT EXISTS (SELECT 1 "
    "FROM personMerge WHERE personMerge.aliasPersonId = ancestry.canonicalId AND "
    "personMerge.undoneAt IS NULL)) SELECT person.id, person.name FROM person WHERE NOT EXISTS "
    "(SELECT 1 FROM personMerge WHERE personMerge.aliasPersonId = person.id AND "
    "personMerge.undoneAt IS NULL) AND EXISTS (SELECT 1 FROM roots JOIN lirkSpeaker ON "
    "lirkSpeaker.personId = roots.personId WHERE roots.canonicalId = person.id)";
constexpr const char* kLiteralEmails =
    "WITH RECURSIVE members(id) AS (SELECT ?1 UNION SELECT personMerge.aliasPersonId FROM "
    "personMerge JOIN members ON personMerge.canonicalPersonId = members.id WHERE "
    "personMerge.undoneAt IS NULL) SELECT DISTINCT email FROM personEmail JOIN members ON "
    "members.id = personEmail.personId ORDER BY email";
constexpr const char* kLiteralCount =
    "WITH RECURSIVE members(id) AS (SELECT ?1 UNION SELECT personMerge.aliasPersonId FROM "
    "personMerge JOIN members ON personMerge.canonicalPersonId = members.id WHERE "
    "personMerge.undoneAt IS NULL) SELECT COUNT(DISTINCT lirkSpeaker.lirkId) FROM lirkSpeaker "
    "JOIN members ON members.id = lirkSpeaker.personId JOIN lirk ON lirk.id = lirkSpeaker.lirkId "
    "WHERE lirk.status = ?2";

std::string like_pattern(std::string_view filter) {
  std::string pattern = "%";
  for (char c : filter) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern + "%";
}

// The JSON of the literal algorithm, or "error" when any of its statements fails.
std::string literal_people(sqlite3* db, std::optional<std::string> filter, std::int64_t limit) {
  // LIKE reads a filter only up to a NUL; such a filter is a plain substring test.
  const bool holds_nul = filter && filter->find('\0') != std::string::npos;
  const std::string sql =
      std::string(kLiteralPeopleBase) +
      (holds_nul ? " AND instr(lower(person.name), lower(?1)) > 0 ORDER BY person.name LIMIT ?2"
       : filter  ? " AND person.name LIKE ?1 ESCAPE '\\' ORDER BY person.name LIMIT ?2"
                 : " ORDER BY person.name LIMIT ?1");
  Result<Statement> base = Statement::prepare(db, sql);
  if (!base) return "error";
  if (filter && !base->bind_text(1, holds_nul ? *filter : like_pattern(*filter))) return "error";
  if (!base->bind_integer(filter ? 2 : 1, limit)) return "error";
  std::vector<dto::Person> people;
  std::vector<std::vector<std::uint8_t>> ids;
  while (true) {
    Result<bool> row = base->step();
    if (!row) return "error";
    if (!*row) break;
    Result<std::vector<std::uint8_t>> id = base->blob(0);
    Result<std::string> name = base->required_text(1);
    if (!id || !name) return "error";
    ids.push_back(*id);
    people.push_back(dto::Person{decode_uuid_blob(*id), *name, {}, 0});
  }
  for (std::size_t i = 0; i < people.size(); ++i) {
    Result<Statement> emails = Statement::prepare(db, kLiteralEmails);
    if (!emails || !emails->bind_blob(1, ids[i])) return "error";
    while (true) {
      Result<bool> row = emails->step();
      if (!row) return "error";
      if (!*row) break;
      Result<std::string> email = emails->required_text(0);
      if (!email) return "error";
      people[i].emails.push_back(*email);
    }
    Result<Statement> count = Statement::prepare(db, kLiteralCount);
    if (!count || !count->bind_blob(1, ids[i]) || !count->bind_text(2, "complete")) return "error";
    Result<bool> row = count->step();
    if (!row || !*row) return "error";
    Result<std::int64_t> n = count->integer(0);
    if (!n) return "error";
    people[i].conversation_count = *n;
  }
  return dto::to_json(people);
}

class FastPathTest : public StoreTest {
 protected:
  std::string store_people(ReadStore& store, std::optional<std::string> filter,
                           std::int64_t limit) {
    Result<std::vector<dto::Person>> people =
        store.list_people(filter ? std::optional<std::string_view>(*filter) : std::nullopt, limit);
    if (!people) return "error";
    return dto::to_json(*people);
  }

  // Runs `compare` with the store and a plain connection to the same file, once without
  // statistics and once after ANALYZE: the plans, and so the fast paths' risks, differ.
  template <typename Compare>
  void with_and_without_statistics(Compare&& compare) {
    for (const bool analyzed : {false, true}) {
      SCOPED_TRACE(analyzed ? "after ANALYZE" : "without statistics");
      if (analyzed) db_.exec("ANALYZE");
      std::optional<ReadStore> store = open_store();
      ASSERT_TRUE(store);
      RawConnection raw(db_path());
      compare(*store, raw.get());
    }
  }

  // Every filter and limit, on the store and literally, with and without statistics.
  void expect_same_people(const std::vector<std::optional<std::string>>& filters) {
    with_and_without_statistics([&](ReadStore& store, sqlite3* raw) {
      for (const std::optional<std::string>& filter : filters) {
        for (const std::int64_t limit : {1, 7, 100, 500}) {
          SCOPED_TRACE(
              (filter ? "filter " + ::testing::PrintToString(*filter) : std::string("no filter")) +
              ", limit " + std::to_string(limit));
          const std::string want = literal_people(raw, filter, limit);
          EXPECT_NE(want, "[]");
          EXPECT_EQ(store_people(store, filter, limit), want);
        }
      }
    });
  }

  // The store's answers, and the literal ones, after each change committed while one store
  // stays open: what the walk kept from before a commit must never show.
  void expect_same_after_each(const std::vector<std::string>& changes) {
    std::optional<ReadStore> store = open_store();
    ASSERT_TRUE(store);
    RawConnection raw(db_path());
    for (const std::string& change : changes) {
      SCOPED_TRACE(change);
      db_.exec(change);
      for (const std::optional<std::string>& filter :
           {std::optional<std::string>(), std::optional<std::string>("a")}) {
        for (const std::int64_t limit : {3, 500}) {
          EXPECT_EQ(store_people(*store, filter, limit), literal_people(raw.get(), filter, limit));
        }
      }
    }
  }

  // Many people, equal names, addresses shared among merged persons, merges that are active,
  // undone, chained, dangling (an alias without a person row) and cyclic, and conversations
  // of every status.
  void people_fixture() {
    const char* const kNames[] = {"Dana",   "dana", "Noa Cohen", "Ann", "JOANNA",
                                  "Hannah", "Éva",  "50% Off",   "a_b", "Zed"};
    std::string sql = "BEGIN;";
    for (int p = 1; p <= 120; ++p) {
      sql += "INSERT INTO person VALUES (" + uuid_blob(test_uuid(p)) + ", '" +
             kNames[p % std::size(kNames)] + "');";
      for (int e = 0; e < p % 4; ++e) {
        sql += "INSERT INTO personEmail VALUES (" + uuid_blob(test_uuid(p)) + ", 'p" +
               std::to_string(p % 30) + (e == 2 ? "@Z.example" : "@a.example") + "');";
      }
    }
    const char* const kStatuses[] = {"complete", "complete", "failed", "capturing", "complete"};
    for (int c = 1; c <= 200; ++c) {
      const std::string id = uuid_blob(test_uuid(10000 + c));
      sql += "INSERT INTO lirk VALUES (" + id + ", 'C', '2025-01-01 00:00:00', 1, '', '" +
             kStatuses[c % 5] + "', 'en');";
      for (int k = 0; k < 1 + c % 4; ++k) {
        const int person = 1 + (c * 7 + k * 13) % 130;  // some ids have no person row
        sql += "INSERT INTO lirkSpeaker VALUES (" + uuid_blob(test_uuid(20000 + c * 10 + k)) +
               ", " + id + ", 'S', " + uuid_blob(test_uuid(person)) + ", " + std::to_string(k) +
               ");";
      }
    }
    sql += "COMMIT;";
    db_.exec(sql);
    for (int p = 3; p <= 100; p += 9) db_.add_merge(test_uuid(p), test_uuid(p + 1));  // active
    for (int p = 5; p <= 100; p += 11) db_.add_merge(test_uuid(p), test_uuid(p + 2), true);
    db_.add_merge(test_uuid(40), test_uuid(41));  // a chain 39 -> 40 -> 41
    db_.add_merge(test_uuid(39), test_uuid(40));
    db_.add_merge(test_uuid(125), test_uuid(50));  // an alias without a person row
    db_.add_merge(test_uuid(60), test_uuid(61));   // a cycle 60 -> 61 -> 60
    db_.add_merge(test_uuid(61), test_uuid(60));
    db_.add_merge(test_uuid(70), test_uuid(72));  // two canonical ends for 70
    db_.add_merge(test_uuid(70), test_uuid(73));
    odd_people();
  }

  // Names with a backslash, a NUL and the wildcards; persons without speakers, one listed
  // only through a person merged into it; speaker rows whose person id is NULL, an INTEGER,
  // text, or the bytes of a listed id as text.
  void odd_people() {
    std::string sql = "BEGIN;";
    const char* const kNames[] = {
        "'back\\slash'", "'Zo' || char(0) || 'e'", "'Dana'", "'50%_\\'", "'dana'", "'Ann'"};
    for (int p = 131; p <= 136; ++p) {
      sql +=
          "INSERT INTO person VALUES (" + uuid_blob(test_uuid(p)) + ", " + kNames[p - 131] + ");";
    }
    const std::string conversation = uuid_blob(test_uuid(10001));
    const auto speaker = [&](int n, const std::string& person) {
      sql += "INSERT INTO lirkSpeaker VALUES (" + uuid_blob(test_uuid(30000 + n)) + ", " +
             conversation + ", 'S', " + person + ", " + std::to_string(n) + ");";
    };
    speaker(1, uuid_blob(test_uuid(131)));
    speaker(2, uuid_blob(test_uuid(132)));
    speaker(3, uuid_blob(test_uuid(133)));
    speaker(4, "NULL");
    speaker(5, "134");  // an INTEGER: no person has it
    speaker(6, "'" + test_uuid(135) + "'");
    speaker(7, "CAST(" + uuid_blob(test_uuid(136)) + " AS TEXT)");
    speaker(8, uuid_blob(test_uuid(134)));
    // 137 has no person row and no speaker; 136 has neither speaker nor merge.
    db_.exec(sql + "COMMIT;");
    db_.add_person(test_uuid(138), "Ann");          // no speaker of its own,
    db_.add_merge(test_uuid(133), test_uuid(138));  // but one through 133
  }
};

// ------------------------------------------------------------------------------------------
// search_transcripts as the literal statements give it.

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

// One search statement as the literal algorithm runs it (?1 = the match expression, ?2 =
// "capturing"): its hits in the statement's order, each conversation once, until `hits` holds
// `limit`; nothing runs when it already does.
Status collect_hits(sqlite3* db, std::string_view sql, const std::string& expression,
                    std::int64_t limit, std::vector<dto::SearchHit>& hits,
                    std::unordered_set<std::string>& taken) {
  if (static_cast<std::int64_t>(hits.size()) >= limit) return {};
  Result<Statement> statement = Statement::prepare(db, sql);
  if (!statement) return std::move(statement).error();
  if (Status bound = statement->bind_text(1, expression); !bound) return bound;
  if (Status bound = statement->bind_text(2, "capturing"); !bound) return bound;
  Result<int> snippet_column = statement->column_index("matchSnippet");
  if (!snippet_column) return std::move(snippet_column).error();
  SummaryReader reader;
  while (static_cast<std::int64_t>(hits.size()) < limit) {
    Result<bool> row = statement->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    Result<dto::ConversationSummary> conversation = reader.read(*statement);
    if (!conversation) return std::move(conversation).error();
    if (taken.contains(conversation->id)) continue;
    Result<std::optional<std::string>> snippet = statement->optional_text(*snippet_column);
    if (!snippet) return std::move(snippet).error();
    taken.insert(conversation->id);
    hits.push_back(dto::SearchHit{std::move(conversation).value(), snippet->value_or("")});
  }
  return {};
}

std::string literal_search(sqlite3* db, std::string_view query, std::int64_t limit) {
  std::vector<dto::SearchHit> hits;
  std::unordered_set<std::string> taken;
  const std::string expression = match_expression(query);
  if (!collect_hits(db, kLiteralTranscriptSearch, expression, limit, hits, taken)) return "error";
  if (!collect_hits(db, kLiteralSummarySearch, expression, limit, hits, taken)) return "error";
  return dto::to_json(hits);
}

// The store's hits for `query` are the literal statements' hits, and there are some.
void expect_literal_hits(ReadStore& store, sqlite3* raw, const std::string& query,
                         std::int64_t limit) {
  SCOPED_TRACE("query " + query + ", limit " + std::to_string(limit));
  const std::string want = literal_search(raw, query, limit);
  EXPECT_NE(want, "[]");
  Result<std::vector<dto::SearchHit>> hits = store.search_transcripts(query, limit);
  ASSERT_TRUE(hits) << hits.error().chain();
  EXPECT_EQ(dto::to_json(*hits), want);
}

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

TEST_F(FastPathTest, SearchMatchesTheLiteralStatements) {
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
  with_and_without_statistics([&](ReadStore& store, sqlite3* raw) {
    for (const std::string& query : queries) {
      for (const std::int64_t limit : {1, 5, 20, 100}) {
        SCOPED_TRACE("query " + query + ", limit " + std::to_string(limit));
        const std::string want = literal_search(raw, query, limit);
        if (query != "zzz") {
          EXPECT_NE(want, "[]");
        }
        Result<std::vector<dto::SearchHit>> hits = store.search_transcripts(query, limit);
        ASSERT_TRUE(hits) << hits.error().chain();
        EXPECT_EQ(dto::to_json(*hits), want);
        // The built-in snippet() on the same fast path, for SQLite without FTS5's API.
        Result<std::vector<dto::SearchHit>> builtin =
            search_hits(raw, query_terms(query), limit, false);
        ASSERT_TRUE(builtin) << builtin.error().chain();
        EXPECT_EQ(dto::to_json(*builtin), want);
      }
    }
  });
}

// The ranking pass keeps what a snippet needs only of its best rows. When every one of them
// is dropped (here: conversations being recorded, and a conversation's second transcript),
// the rows listed are past them, and their snippets still come out as the literal ones.
TEST_F(FastPathTest, SearchListsRowsPastTheBestRowsItKept) {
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
  with_and_without_statistics([&](ReadStore& store, sqlite3* raw) {
    for (const std::string query : {"needle", "needle Needle", "need"}) {
      for (const std::int64_t limit : {1, 3, 20, 100})
        expect_literal_hits(store, raw, query, limit);
    }
  });
}

// Prefix terms are spelled out as the words they start, within bounds, and only where the
// words read back as themselves. Each case holds every way against the literal statements:
// a prefix of more words than are spelled out, terms that together pass that bound, and a
// stemming tokenizer, under which a word ("reviews") is not its own token.
TEST_F(FastPathTest, SearchMatchesTheLiteralStatementsWhetherOrNotTermsAreSpelledOut) {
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
    with_and_without_statistics([&](ReadStore& store, sqlite3* raw) {
      for (const std::string& query : c.queries) {
        for (const std::int64_t limit : {1, 20, 100}) expect_literal_hits(store, raw, query, limit);
      }
    });
  }
}

// Snippets find where the default tokenizer's tokens lie in ASCII text without it: every
// ASCII byte but the letters and digits separates tokens. One conversation per byte, its
// words joined by that byte, and a Hebrew one that takes the tokenizer.
TEST_F(FastPathTest, SearchCutsSnippetsOfAsciiTextAsTheTokenizerDoes) {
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
  with_and_without_statistics([&](ReadStore& store, sqlite3* raw) {
    for (const std::string query : {"beta", "the", "w1 w2", "Intro"}) {
      expect_literal_hits(store, raw, query, 100);
    }
  });
}

TEST_F(FastPathTest, ListPeopleMatchesTheLiteralStatements) {
  people_fixture();
  expect_same_people({std::nullopt, "ann", "a", "50%", "%", "_", "\\", "dana", "É",
                      std::string("\0", 1), std::string("o\0E", 3), "%_\\"});
}

// The app's person table has a rowid, but a reader must not depend on one: a table without
// rowid is scanned, and its equal names listed, in the order of its key, the id.
TEST_F(FastPathTest, ListPeopleMatchesTheLiteralStatementsOnATableWithoutRowid) {
  people_fixture();
  db_.exec(
      "CREATE TABLE keyed (id BLOB PRIMARY KEY, name TEXT) WITHOUT ROWID; INSERT INTO keyed "
      "SELECT id, name FROM person ORDER BY id DESC; DROP TABLE person; ALTER TABLE keyed "
      "RENAME TO person;");
  expect_same_people({std::nullopt, "ann", "dana", std::string("o\0E", 3)});
}

TEST_F(FastPathTest, ListPeopleFollowsEveryCommitOnAnOpenStore) {
  people_fixture();
  const std::string p3 = uuid_blob(test_uuid(3));
  const std::string p4 = uuid_blob(test_uuid(4));
  expect_same_after_each({
      "SELECT 1",  // nothing changed yet
      "UPDATE personMerge SET undoneAt = '2025-05-01' WHERE aliasPersonId = " + p3,  // undone
      "UPDATE personMerge SET undoneAt = NULL WHERE aliasPersonId = " + p3,          // redone
      "INSERT INTO personMerge VALUES (" + p4 + ", " + p3 + ", NULL)",  // now a cycle 3 <-> 4
      "DELETE FROM personMerge WHERE aliasPersonId = " + p4,
      "UPDATE person SET name = 'Aaron' WHERE id = " + p4,
      "INSERT INTO personEmail VALUES (" + p4 + ", 'new@a.example')",
      "UPDATE lirk SET status = 'complete'",
      "DELETE FROM lirkSpeaker WHERE personId = " + uuid_blob(test_uuid(131)),
      "UPDATE lirkSpeaker SET personId = 7 WHERE personId = " + p4,    // an INTEGER id
      "INSERT INTO personMerge VALUES (" + p4 + ", 'text id', NULL)",  // the literal path
      "DELETE FROM personMerge WHERE canonicalPersonId = 'text id'",
  });
}

TEST_F(FastPathTest, ListPeopleMatchesWhenMergeIdsAreNotBlobs) {
  people_fixture();
  db_.exec("INSERT INTO personMerge VALUES ('text id', " + uuid_blob(test_uuid(8)) + ", NULL)");
  expect_same_people({std::nullopt, "a"});
}

TEST_F(FastPathTest, ListPeopleFailsWhereTheLiteralStatementsFail) {
  people_fixture();
  db_.exec("INSERT INTO personEmail VALUES (" + uuid_blob(test_uuid(125)) + ", NULL)");
  std::optional<ReadStore> store = open_store();
  ASSERT_TRUE(store);
  RawConnection raw(db_path());
  ASSERT_EQ(literal_people(raw.get(), std::nullopt, 500), "error");  // 125 is merged into 50
  EXPECT_EQ(store_people(*store, std::nullopt, 500), "error");
}

}  // namespace
}  // namespace lirk_mcp::store
