// Conversation listing and full-text search.

#include <gtest/gtest.h>

#include "support/store_test_fixture.h"

namespace lirk_mcp::store {
namespace {

using testing::SegmentRow;
using testing::test_uuid;
using testing::uuid_blob;

class ListingTest : public StoreTest {};

// Five rows, of which the capturing one (April) and the NULL-status one (May) are the newest, yet
// neither is listed: the rest come out by date descending, March, February, January.
TEST_F(ListingTest, ListsNewestFirstAndLeavesOutCapturingAndNullStatus) {
  db_.add_conversation(test_uuid(1), "Old", "2025-01-01 08:00:00.000", 60.0, "complete");
  db_.add_conversation(test_uuid(2), "New", "2025-03-01 08:00:00.500", 12.5, "failed", "de");
  db_.add_conversation(test_uuid(3), "Recording", "2025-04-01 08:00:00.000", 1.0, "capturing");
  db_.add_conversation(test_uuid(4), "Middle", "2025-02-01 08:00:00.000", 90.0, "transcribed",
                       std::nullopt);
  db_.exec("INSERT INTO lirk (id, title, date, duration, notes, status) VALUES (" +
           uuid_blob(test_uuid(5)) + ", 'No status', '2025-05-01 08:00:00', 1, '', NULL)");
  std::optional<ReadStore> store = open_store();
  ASSERT_TRUE(store);

  Result<std::vector<dto::ConversationSummary>> all = store->list_conversations(200, std::nullopt);
  ASSERT_TRUE(all) << all.error().chain();
  // Row 1, added with no language argument, lists with "en", while row 4's std::nullopt leaves the
  // language key out; the .500 fraction in row 2's date does not reach the JSON.
  EXPECT_EQ(
      dto::to_json(*all),
      R"([{"id":"00000000-0000-4000-8000-000000000002","title":"New","date":"2025-03-01T08:00:00Z","durationSeconds":12.5,"status":"failed","language":"de"},)"
      R"({"id":"00000000-0000-4000-8000-000000000004","title":"Middle","date":"2025-02-01T08:00:00Z","durationSeconds":90.0,"status":"transcribed"},)"
      R"({"id":"00000000-0000-4000-8000-000000000001","title":"Old","date":"2025-01-01T08:00:00Z","durationSeconds":60.0,"status":"complete","language":"en"}])");

  // The limit applies after the status filter, so the newer capturing and NULL-status rows do not
  // use up the single slot.
  Result<std::vector<dto::ConversationSummary>> newest = store->list_conversations(1, std::nullopt);
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->size(), 1u);
  EXPECT_EQ(newest->front().title, "New");
}

TEST_F(ListingTest, StatusFilterSelectsExactlyThatStatus) {
  db_.add_conversation(test_uuid(1), "Done", "2025-01-01 08:00:00", 1.0, "complete");
  db_.add_conversation(test_uuid(2), "Recording", "2025-01-02 08:00:00", 1.0, "capturing");
  db_.add_conversation(test_uuid(3), "Done too", "2025-01-03 08:00:00", 1.0, "complete");
  std::optional<ReadStore> store = open_store();
  ASSERT_TRUE(store);
  struct Case {
    const char* status;
    std::vector<std::string> titles;
  };
  // "capturing" returns the row the unfiltered listing hides, "complete" keeps newest-first order
  // (January 3 before January 1), and "failed" matches nothing and gives an empty list, not an
  // error.
  const Case cases[] = {
      {"capturing", {"Recording"}},
      {"complete", {"Done too", "Done"}},
      {"failed", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Result<std::vector<dto::ConversationSummary>> listed = store->list_conversations(200, c.status);
    ASSERT_TRUE(listed) << listed.error().chain();
    std::vector<std::string> titles;
    for (const dto::ConversationSummary& conversation : *listed)
      titles.push_back(conversation.title);
    EXPECT_EQ(titles, c.titles);
  }
}

TEST_F(ListingTest, ReadsColumnsOfEveryStoredKind) {
  // Durations as INTEGER, NULL or text (that the column's REAL affinity cannot convert); a
  // date that is not in the stored form; an id that is not a 16-byte blob.
  db_.exec("INSERT INTO lirk VALUES (" + uuid_blob(test_uuid(1)) +
           ", 'Integer', '2025-01-03 00:00:00', 90, '', 'complete', NULL);"
           "INSERT INTO lirk VALUES (" +
           uuid_blob(test_uuid(2)) +
           ", 'Null', '2025-01-02 00:00:00', NULL, '', 'complete', NULL);"
           "INSERT INTO lirk VALUES ('text-id', 'Text', 'sometime', 'long', '', 'complete', 'fr')");
  std::optional<ReadStore> store = open_store();
  ASSERT_TRUE(store);
  Result<std::vector<dto::ConversationSummary>> listed =
      store->list_conversations(200, std::nullopt);
  ASSERT_TRUE(listed) << listed.error().chain();
  // The text date 'sometime' sorts first under DESC because 's' compares above '2', and it passes
  // through unchanged; the text id lists as stored, both 'long' and NULL durations read as 0.0,
  // and INTEGER 90 reads as 90.0.
  EXPECT_EQ(
      dto::to_json(*listed),
      R"([{"id":"text-id","title":"Text","date":"sometime","durationSeconds":0.0,"status":"complete","language":"fr"},)"
      R"({"id":"00000000-0000-4000-8000-000000000001","title":"Integer","date":"2025-01-03T00:00:00Z","durationSeconds":90.0,"status":"complete"},)"
      R"({"id":"00000000-0000-4000-8000-000000000002","title":"Null","date":"2025-01-02T00:00:00Z","durationSeconds":0.0,"status":"complete"}])");
}

// Each case pairs a valid, newest row with one row holding a bad column; the whole call fails
// instead of returning the valid row, and the error chain names that column.
TEST_F(ListingTest, ColumnOfTheWrongKindFailsTheWholeList) {
  struct Case {
    const char* name;
    const char* bad_row;  // values after the id
    const char* column;
  };
  const Case cases[] = {
      {"NULL title", "NULL, '2025-01-01 00:00:00', 1, '', 'complete', NULL", "title"},
      {"blob date", "'t', X'00', 1, '', 'complete', NULL", "date"},
      {"blob language", "'t', '2025-01-01 00:00:00', 1, '', 'complete', X'07'", "detectedLanguage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is emptied and refilled per case, and a store is opened afresh, so one case's bad
    // row never reaches the next.
    db_.exec("DELETE FROM lirk");
    db_.add_conversation(test_uuid(1), "Good and newest", "2025-09-09 00:00:00");
    db_.exec("INSERT INTO lirk VALUES (" + uuid_blob(test_uuid(2)) + ", " + c.bad_row + ")");
    std::optional<ReadStore> store = open_store();
    ASSERT_TRUE(store);
    Result<std::vector<dto::ConversationSummary>> listed =
        store->list_conversations(200, std::nullopt);
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().chain().find(c.column), std::string::npos) << listed.error().chain();
  }
}

class SearchTest : public StoreTest {
 protected:
  // The date is built as "2025-01-0" plus n, so n must be a single digit; an empty transcript or
  // summary adds no row for it.
  void add(int n, std::string_view transcript, std::string_view summary = "",
           std::string_view status = "complete") {
    db_.add_conversation(test_uuid(n), "Conversation " + std::to_string(n),
                         "2025-01-0" + std::to_string(n) + " 10:00:00", 60.0, status);
    if (!transcript.empty())
      db_.add_transcript(test_uuid(n), {SegmentRow{{}, 0, 1, std::string(transcript)}});
    if (!summary.empty()) db_.add_summary(test_uuid(n), summary);
  }

  // The titles of the hits, or the error text.
  std::vector<std::string> titles(std::string_view query, std::int64_t limit = 100) {
    std::optional<ReadStore> store = open_store();
    if (!store) return {"<no store>"};
    Result<std::vector<dto::SearchHit>> hits = store->search_transcripts(query, limit);
    // An error comes back as a one-element list prefixed "<error> ", so tests can compare it the
    // same way as titles.
    if (!hits) return {"<error> " + hits.error().chain()};
    std::vector<std::string> out;
    for (const dto::SearchHit& hit : *hits) out.push_back(hit.conversation.title);
    return out;
  }
};

TEST_F(SearchTest, SplitsTheQueryIntoPrefixTermsThatMustAllMatch) {
  add(1, "the Q3 budgeting is final now");
  add(2, "the Q3 budget is not done");
  add(3, "budget for Q3 was final");
  add(4, "שלום עולם naïve café");
  add(5, "we met at the caf\xC3\xA9-bar yesterday");
  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  // "Q3-budget, final" splits at '-', ',' and spaces into three prefixes that must all match:
  // conversation 2 lacks "final", and "budget" matches "budgeting" in 1. Conversation 5 holds café
  // but not naïve, so the two-term query finds only 4.
  const Case cases[] = {
      {"Q3-budget, final", {"Conversation 1", "Conversation 3"}},
      {"budg", {"Conversation 1", "Conversation 2", "Conversation 3"}},
      // A non-ASCII dash does not split: the term is one phrase, so word order counts.
      {"Q3\xE2\x80\x93"
       "budget",
       {"Conversation 1", "Conversation 2"}},
      {"שלום", {"Conversation 4"}},
      {"naïve café", {"Conversation 4"}},
      {"yesterday's", {}},  // "yesterday" and "s": the second prefix matches nothing
      {"!!! ,,, ---", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> got = titles(c.query);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(SearchTest, QueryWithoutTermsRunsNoStatement) {
  // With both full-text tables gone, any search statement fails, so the empty result for a query
  // of only punctuation shows that no statement ran, while "word" yields the single error entry.
  db_.exec("DROP TABLE transcriptFts; DROP TABLE summaryFts;");
  EXPECT_EQ(titles(" .,;:!?-_()[]{}\"'` "), std::vector<std::string>{});
  EXPECT_EQ(titles("word").size(), 1u);  // an error: the statements would fail
}

TEST_F(SearchTest, ListsTranscriptHitsThenSummaryHitsEachConversationOnce) {
  // Conversation 1 matches only in its summary, 2 matches in both transcript and summary, 3
  // matches once in a long transcript, and 4 is still capturing.
  add(1, "", "the launch plan in the summary");
  add(2, "launch launch launch plan", "launch in the summary too");
  add(3, "one launch mention among many other words of the transcript here");
  add(4, "launch while still recording", "", "capturing");
  std::optional<ReadStore> store = open_store();
  ASSERT_TRUE(store);
  Result<std::vector<dto::SearchHit>> hits = store->search_transcripts("launch", 100);
  ASSERT_TRUE(hits) << hits.error().chain();
  // Three hits: the capturing conversation is left out, and conversation 2 appears once, from its
  // transcript, even though its summary matches too.
  ASSERT_EQ(hits->size(), 3u);
  // Transcript hits come first, 2 before 3, then the summary-only hit 1, whose snippet is its
  // summary text.
  EXPECT_EQ((*hits)[0].conversation.title, "Conversation 2");
  EXPECT_EQ((*hits)[0].snippet, "launch launch launch plan");
  EXPECT_EQ((*hits)[1].conversation.title, "Conversation 3");
  EXPECT_EQ((*hits)[2].conversation.title, "Conversation 1");
  EXPECT_EQ(
      dto::to_json((*hits)[2]),
      R"({"conversation":{"id":"00000000-0000-4000-8000-000000000001","title":"Conversation 1","date":"2025-01-01T10:00:00Z","durationSeconds":60.0,"status":"complete","language":"en"},"snippet":"the launch plan in the summary"})");
}

TEST_F(SearchTest, SnippetIsCutWithAnEllipsis) {
  std::string long_text = "needle";
  // "needle" is followed by 60 more words, long enough that the snippet is cut and ends with the
  // UTF-8 ellipsis character.
  for (int i = 0; i < 60; ++i) long_text += " word" + std::to_string(i);
  add(1, long_text);
  std::optional<ReadStore> store = open_store();
  ASSERT_TRUE(store);
  Result<std::vector<dto::SearchHit>> hits = store->search_transcripts("needle", 10);
  ASSERT_TRUE(hits) << hits.error().chain();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_TRUE(hits->front().snippet.starts_with("needle word0 "));
  EXPECT_TRUE(hits->front().snippet.ends_with("\xE2\x80\xA6")) << hits->front().snippet;
}

TEST_F(SearchTest, LimitCountsAcrossBothStatementsAndStopsTheSummaryStatement) {
  add(1, "apple pie");
  add(2, "apple tart");
  add(3, "", "apple crumble");
  // Two transcript hits fill a limit of 2; a limit of 3 needs the summary statement to find
  // conversation 3.
  EXPECT_EQ(titles("apple", 2).size(), 2u);
  EXPECT_EQ(titles("apple", 3).size(), 3u);
  // Without the summary table the summary statement cannot run: reaching the limit in
  // the transcripts must not try it.
  db_.exec("DROP TABLE summaryFts");
  // Limit 2 still succeeds because the transcripts fill it before the summary statement would run;
  // limit 3 reaches that statement and returns SQLite's error.
  EXPECT_EQ(titles("apple", 2).size(), 2u);
  const std::vector<std::string> failed = titles("apple", 3);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], "<error> no such table: summaryFts");
}

TEST_F(SearchTest, IdsThatDecodeAlikeAreListedOnce) {
  // Two conversations whose ids are not 16-byte blobs both decode to the empty text.
  db_.exec(
      "INSERT INTO lirk VALUES (X'01', 'First', '2025-01-01 00:00:00', 1, '', 'complete', NULL);"
      "INSERT INTO lirk VALUES (X'02', 'Second', '2025-01-02 00:00:00', 1, '', 'complete', NULL);"
      "INSERT INTO transcript (id, lirkId) VALUES (X'A1', X'01'), (X'A2', X'02');"
      "INSERT INTO transcriptFts (rowid, text) SELECT rowid, 'shared words' FROM transcript;");
  // Both X'01' and X'02' match "shared", yet only one hit is returned, because their decoded ids
  // are the same.
  EXPECT_EQ(titles("shared").size(), 1u);
}

TEST_F(SearchTest, ColumnOfTheWrongKindFailsTheSearch) {
  add(1, "match here");
  // Setting the only matching conversation's title to NULL turns the search into an error that
  // names the column, rather than skipping the hit.
  db_.exec("UPDATE lirk SET title = NULL");
  const std::vector<std::string> got = titles("match");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("<error> column title")) << got[0];
}

}  // namespace
}  // namespace lirk_mcp::store
