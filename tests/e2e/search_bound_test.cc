// Searches and filters whose text could make the store do more, or match more, than it
// says: a search that repeats its words, and a people filter holding a NUL.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "e2e/e2e_client.h"
#include "e2e/library.h"
#include "fixture/fixture_db.h"
#include "fixture/temp_dir.h"

namespace lirk_mcp::e2e {
namespace {

using testing::FixtureDb;
using testing::TempDir;
using testing::test_uuid;
using testing::uuid_blob;

// Conversations whose transcripts are full of words starting with "a", so that the prefix "a"
// matches every row many times.
void fill_with_a_words(FixtureDb& db, int conversations, int words) {
  const char* const kWords[] = {"a",     "about", "agenda", "and", "all",  "after", "also",
                                "again", "any",   "ask",    "the", "plan", "budget"};
  std::uint64_t state = 3;
  std::string sql = "BEGIN;";
  for (int k = 1; k <= conversations; ++k) {
    const std::string id = uuid_blob(test_uuid(k));
    sql += "INSERT INTO lirk VALUES (" + id + ", 'Conversation " + std::to_string(k) +
           "', '2025-03-01 09:00:00.000', 600, '', 'complete', 'en');";
    std::string text;
    for (int w = 0; w < words; ++w) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      text += (w > 0 ? (w % 12 == 0 ? ". " : " ") : "");
      text += kWords[(state >> 33) % std::size(kWords)];
    }
    sql += "INSERT INTO transcript (id, lirkId) VALUES (X'FF" + id.substr(2) + ", " + id +
           "); INSERT INTO transcriptFts (rowid, text) VALUES (last_insert_rowid(), '" + text +
           "');";
  }
  db.exec(sql + "COMMIT;");
}

// A query that repeats one word a hundred times evaluates that word once: it answers within
// twice the time of the word asked once (each the fastest of three tries), where evaluating
// every repetition took over a hundred times as long.
TEST(SearchBoundTest, AQueryRepeatingAWordCostsNoMoreThanTheWordOnce) {
  TempDir dir;
  const fs::path path = dir / "Lirk.sqlite";
  {
    FixtureDb db(path);
    fill_with_a_words(db, 150, 300);
  }
  Client client({"--db-path", path.string()});
  ASSERT_TRUE(client.initialize());
  std::string hundred = "a";
  for (int i = 1; i < 100; ++i) hundred += i % 2 == 0 ? " a" : " A";
  const auto fastest = [&client](const std::string& query) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto start = std::chrono::steady_clock::now();
      const ToolOutcome got =
          client.call("search_transcripts", {{"query", query}, {"limit", 100}}, 120s);
      best = std::min(best, std::chrono::steady_clock::now() - start);
      EXPECT_FALSE(got.is_error) << got.text;
      EXPECT_NE(got.text.find(R"("snippet":")"), std::string::npos) << got.text;
    }
    return best;
  };
  const auto once = fastest("a");
  const auto repeated = fastest(hundred);
  // 50 ms of slack for a busy machine; the repeated evaluation took seconds here.
  EXPECT_LT(repeated, 2 * once + 50ms)
      << "once " << std::chrono::duration_cast<std::chrono::milliseconds>(once).count()
      << " ms, a hundred times "
      << std::chrono::duration_cast<std::chrono::milliseconds>(repeated).count() << " ms";
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();
}

TEST(SearchBoundTest, ANulInThePeopleFilterMatchesOnlyNamesHoldingOne) {
  TempDir dir;
  const fs::path path = dir / "Lirk.sqlite";
  {
    FixtureDb db(path);
    fill_library(db, "nul", {.conversations = 2, .segments = 1});
    db.exec("UPDATE person SET name = 'nul' || char(0) || 'person 2' WHERE id = " +
            uuid_blob(test_uuid(502)));
  }
  Client client({"--db-path", path.string()});
  ASSERT_TRUE(client.initialize());
  struct Case {
    std::string filter;
    std::string want;
  };
  const std::string nul_person =
      R"([{"id":")" + test_uuid(502) + R"(","name":"nul\u0000person 2",)";
  const Case cases[] = {
      {std::string("\0", 1), nul_person},
      {std::string("L\0P", 3), nul_person},
      {std::string("n\0", 2), "[]"},
      {std::string("person\0", 7), "[]"},
      {"person", R"([{"id":")" + test_uuid(501) + R"(","name":"nul person 1",)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.filter));
    const ToolOutcome got = client.call("list_people", {{"search", c.filter}});
    EXPECT_FALSE(got.is_error) << got.text;
    EXPECT_TRUE(got.text.starts_with(c.want)) << got.text;
    if (c.want != "[]") {
      EXPECT_EQ(got.text.find(R"(},{)"), std::string::npos) << "more than one person";
    }
  }
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();
}

}  // namespace
}  // namespace lirk_mcp::e2e
