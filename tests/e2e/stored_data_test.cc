// What the database holds can be broken too: NULLs and values of the wrong type in every
// column the store reads, text that is not UTF-8, and person merges that form a cycle. Each
// call answers with data, its own sentence or the generic sentence: never a crash, a hang or
// a partial answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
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

// The id that every by-id call asks for; the Data cases find "base conversation 1" under it, so it
// is the id of the one conversation fill_library makes.
const std::string kId = test_uuid(1);
// The SQL literal for person test_uuid(501), spliced into the personMerge INSERTs below; the
// cyclic-merge test starts its cycle at that same person.
const std::string kPerson = uuid_blob(test_uuid(501));

// Generic: the call must fail with exactly kGenericFailure. Data: it must succeed and its text
// must hold `contains`.
enum class Want { Generic, Data };

// One tool call against a broken library and the answer it must get. When `contains` is left "",
// find("") returns 0, so a Data call then checks only that the call did not fail.
struct Call {
  const char* tool;
  nlohmann::json arguments;
  Want want;
  const char* contains = "";  // for Data: a text the answer must hold
};

// One way of breaking the library, named for SCOPED_TRACE, with every call whose answer depends on
// the broken column.
struct Case {
  const char* name;
  std::string sql;  // breaks one column of the library
  std::vector<Call> calls;
};

// Each case gets its own database file in one temporary directory, so no case sees another case's
// damage.
class StoredDataTest : public ::testing::Test {
 protected:
  // A fresh one-conversation library with `sql` applied, served from --db-path.
  fs::path library(const std::string& sql) {
    // The counter gives lirk-1.sqlite, lirk-2.sqlite and so on, so each call of library() starts
    // from a new file, never one an earlier case broke.
    const fs::path path = dir_ / ("lirk-" + std::to_string(++databases_) + ".sqlite");
    FixtureDb db(path);
    fill_library(db, "base", {.conversations = 1, .segments = 2});
    // An empty `sql` leaves the library intact.
    if (!sql.empty()) db.exec(sql);
    return path;
  }

  // Every file lives in this directory; the cyclic-merge test writes its libraries here too.
  TempDir dir_;
  // Counts the libraries made so far, so each gets a new name.
  int databases_ = 0;
};

TEST_F(StoredDataTest, NullsAndWrongTypesGiveDataOrTheGenericSentence) {
  // Shared by the cases: the conversation's id, no arguments, and a search for "budget", a word
  // that fill_library puts in the segment text.
  const nlohmann::json by_id = {{"id", kId}};
  const nlohmann::json none = nlohmann::json::object();
  const nlohmann::json search = {{"query", "budget"}};
  // Text columns have TEXT affinity, so a wrong type there is a BLOB; numbers stored in
  // REAL or INTEGER columns can still be TEXT.
  const Case cases[] = {
      {"title NULL",
       "UPDATE lirk SET title = NULL",
       {{"list_conversations", none, Want::Generic},
        {"search_transcripts", search, Want::Generic},
        {"get_conversation", by_id, Want::Generic},
        {"summarize_conversation", by_id, Want::Generic}}},
      {"title BLOB",
       "UPDATE lirk SET title = X'00'",
       {{"list_conversations", none, Want::Generic}, {"get_conversation", by_id, Want::Generic}}},
      {"date NULL",
       "UPDATE lirk SET date = NULL",
       {{"list_conversations", none, Want::Generic},
        {"get_conversation", by_id, Want::Generic},
        {"summarize_conversation", by_id, Want::Generic}}},
      {"date not a date",
       "UPDATE lirk SET date = 'yesterday'",
       {{"list_conversations", none, Want::Data, R"("date":"yesterday")"},
        {"summarize_conversation", by_id, Want::Data, "base conversation 1"}}},
      {"duration NULL",
       "UPDATE lirk SET duration = NULL",
       {{"list_conversations", none, Want::Data, R"("durationSeconds":0.0)"}}},
      {"duration TEXT",
       "UPDATE lirk SET duration = 'long'",
       {{"get_conversation", by_id, Want::Data, R"("durationSeconds":0.0)"}}},
      {"status NULL",
       "UPDATE lirk SET status = NULL",
       {{"list_conversations", none, Want::Data, "[]"},
        {"get_conversation", by_id, Want::Generic}}},
      {"status BLOB",
       "UPDATE lirk SET status = X'01'",
       {{"list_conversations", none, Want::Generic},
        {"search_transcripts", search, Want::Generic}}},
      {"language NULL",
       "UPDATE lirk SET detectedLanguage = NULL",
       {{"list_conversations", none, Want::Data, R"("status":"complete"})"},
        {"summarize_conversation", by_id, Want::Data, "base conversation 1"}}},
      {"language BLOB",
       "UPDATE lirk SET detectedLanguage = X'656E'",
       {{"list_conversations", none, Want::Generic},
        {"get_conversation", by_id, Want::Generic},
        {"summarize_conversation", by_id, Want::Generic}}},
      {"notes NULL",
       "UPDATE lirk SET notes = NULL",
       {{"list_conversations", none, Want::Data, "base conversation 1"},
        {"get_conversation", by_id, Want::Generic},
        {"summarize_conversation", by_id, Want::Generic}}},
      {"conversation id TEXT",
       "UPDATE lirk SET id = 'not-a-uuid'",
       {{"list_conversations", none, Want::Data, R"("id":"not-a-uuid")"},
        {"get_conversation", by_id, Want::Data, "No conversation found with that id."}}},
      {"conversation id NULL",
       "UPDATE lirk SET id = NULL",
       {{"list_conversations", none, Want::Data, R"("id":"")"}}},
      {"transcript id TEXT",
       "UPDATE transcript SET id = 't'; UPDATE transcriptSegment SET transcriptId = 't'",
       {{"get_conversation", by_id, Want::Generic},
        {"summarize_conversation", by_id, Want::Generic},
        {"search_transcripts", search, Want::Data, "budget"}}},
      {"segment text NULL",
       "UPDATE transcriptSegment SET text = NULL",
       {{"get_conversation", by_id, Want::Generic},
        {"summarize_conversation", by_id, Want::Generic}}},
      {"segment text BLOB",
       "UPDATE transcriptSegment SET text = X'41'",
       {{"get_conversation", by_id, Want::Generic}}},
      {"segment sortOrder NULL",
       "UPDATE transcriptSegment SET sortOrder = NULL",
       {{"get_conversation", by_id, Want::Generic},
        {"summarize_conversation", by_id, Want::Generic}}},
      {"segment sortOrder TEXT",
       "UPDATE transcriptSegment SET sortOrder = 'first'",
       {{"get_conversation", by_id, Want::Generic}}},
      {"segment times NULL and TEXT",
       "UPDATE transcriptSegment SET startTime = NULL, endTime = 'x'",
       {{"get_conversation", by_id, Want::Data, R"("start":0.0,"end":0.0)"}}},
      {"segment speaker INTEGER",
       "UPDATE transcriptSegment SET speakerId = 7",
       {{"get_conversation", by_id, Want::Data, R"({"start":0.0,"end":1.5,"text":)"},
        {"summarize_conversation", by_id, Want::Data, "base said the budget line 0"}}},
      {"summary text NULL",
       "UPDATE summary SET text = NULL",
       {{"get_summary", by_id, Want::Generic}, {"get_conversation", by_id, Want::Generic}}},
      {"summary language BLOB",
       "UPDATE summary SET language = X'00'",
       {{"get_summary", by_id, Want::Generic}}},
      {"summary isStale NULL",
       "UPDATE summary SET isStale = NULL",
       {{"get_summary", by_id, Want::Generic}, {"get_conversation", by_id, Want::Generic}}},
      {"summary isStale TEXT",
       "UPDATE summary SET isStale = 'yes'",
       {{"get_summary", by_id, Want::Generic}}},
      {"summary partial BLOB",
       "UPDATE summary SET partial = X'01'",
       {{"get_summary", by_id, Want::Generic}}},
      {"summary createdAt NULL",
       "UPDATE summary SET createdAt = NULL",
       {{"get_summary", by_id, Want::Generic}}},
      {"summary lirkId TEXT",
       "UPDATE summary SET lirkId = 'x'",
       {{"get_summary", by_id, Want::Data, "No summary is available for that conversation."},
        {"search_transcripts", {{"query", "summary"}}, Want::Data, "[]"}}},
      {"event title NULL",
       "UPDATE calendarEvent SET title = NULL",
       {{"get_conversation", by_id, Want::Generic}}},
      {"event dates NULL",
       "UPDATE calendarEvent SET startDate = NULL",
       {{"get_conversation", by_id, Want::Generic}}},
      {"event attendees NULL",
       "UPDATE calendarEvent SET attendees = NULL",
       {{"get_conversation", by_id, Want::Generic}}},
      {"event attendees not JSON",
       "UPDATE calendarEvent SET attendees = '[{\"email\":'",
       {{"get_conversation", by_id, Want::Data, R"("attendees":[])"}}},
      {"event attendees of the wrong shape",
       "UPDATE calendarEvent SET attendees = '[1,{\"name\":2}]'",
       {{"get_conversation", by_id, Want::Data, R"("attendees":[])"}}},
      {"event attendees nested 100,000 deep",
       "UPDATE calendarEvent SET attendees = '" + std::string(100000, '[') +
           std::string(100000, ']') + "'",
       {{"get_conversation", by_id, Want::Data, R"("attendees":[])"}}},
      {"event meeting link BLOB",
       "UPDATE calendarEvent SET meetingLink = X'00'",
       {{"get_conversation", by_id, Want::Generic}}},
      {"speaker label NULL",
       "UPDATE lirkSpeaker SET label = NULL",
       {{"get_conversation", by_id, Want::Generic},
        {"summarize_conversation", by_id, Want::Generic}}},
      {"speaker id NULL",
       "UPDATE lirkSpeaker SET id = NULL",
       {{"get_conversation", by_id, Want::Data, R"("person":"base person 1")"},
        {"summarize_conversation", by_id, Want::Data, "base person 1"}}},
      {"speaker personId TEXT",
       "UPDATE lirkSpeaker SET personId = 'p'",
       {{"get_conversation", by_id, Want::Generic},
        {"summarize_conversation", by_id, Want::Generic},
        {"list_people", none, Want::Data, "[]"}}},
      {"person name NULL",
       "UPDATE person SET name = NULL",
       {{"list_people", none, Want::Generic},
        {"get_conversation", by_id, Want::Generic},
        {"summarize_conversation", by_id, Want::Generic}}},
      {"person name BLOB",
       "UPDATE person SET name = X'00'",
       {{"list_people", none, Want::Generic}}},
      {"person id TEXT",
       "UPDATE person SET id = 'p'; UPDATE lirkSpeaker SET personId = 'p'",
       {{"list_people", none, Want::Generic}}},
      {"person email NULL",
       "UPDATE personEmail SET email = NULL",
       {{"list_people", none, Want::Generic}}},
      {"merge with NULL ends and an undone mark of the wrong type",
       "INSERT INTO personMerge VALUES (" + kPerson +
           ", NULL, NULL);"
           "INSERT INTO personMerge VALUES (NULL, " +
           kPerson +
           ", NULL);"
           "INSERT INTO personMerge VALUES (" +
           kPerson + ", X'00', X'01')",
       {{"list_people", none, Want::Data, "[]"},
        {"get_conversation", by_id, Want::Data, R"("speakers":[{"label":"Speaker 1"}])"}}},
      {"version record of the wrong types",
       "UPDATE schema_meta SET schema_version = 'x', min_reader_version = X'00'",
       {{"list_conversations", none, Want::Data, "base conversation 1"}}},
  };
  // Each case starts its own server process on its own broken library, so a crash in one case
  // cannot hide or cause a failure in the next.
  for (const Case& c : cases) {
    // With both traces set, a failure names the case and the tool.
    SCOPED_TRACE(c.name);
    Client client({"--db-path", library(c.sql).string()});
    ASSERT_TRUE(client.initialize());
    for (const Call& call : c.calls) {
      SCOPED_TRACE(call.tool);
      // Each call is bounded at 20 s.
      const ToolOutcome got = client.call(call.tool, call.arguments, 20s);
      // The reply must be well formed whether the call failed or not.
      EXPECT_TRUE(got.well_formed);
      if (call.want == Want::Generic) {
        EXPECT_TRUE(got.is_error);
        // The text must match exactly, so any other failure message fails the case.
        EXPECT_EQ(got.text, kGenericFailure);
      } else {
        EXPECT_FALSE(got.is_error) << got.text;
        // With the default empty `contains`, this always holds.
        EXPECT_NE(got.text.find(call.contains), std::string::npos) << got.text;
      }
    }
    // The process must still exit with 0 after every call on the broken data; stderr is printed to
    // explain a failure.
    EXPECT_EQ(client.finish(), 0) << client.stderr_text();
  }
}

TEST_F(StoredDataTest, TextThatIsNotUtf8IsRepairedInEveryAnswer) {
  // CAST to TEXT keeps the bytes as they are but gives them the TEXT type, so the store reads them
  // as strings rather than BLOBs.
  const char* bad = "CAST(X'41FF42C328E282' AS TEXT)";  // A, a stray byte, B, broken sequences
  const std::string b(bad);
  // Every text column the six tools read gets the bytes. status is set to 'complete' because a
  // NULL status leaves list_conversations with "[]", as the cases above show. The FTS text starts
  // with "budget " so the search still matches, and attendees wraps the bytes as the one string of
  // a JSON array.
  const fs::path path =
      library("UPDATE lirk SET title = " + b + ", notes = " + b + ", detectedLanguage = " + b +
              ", status = 'complete';"
              "UPDATE transcriptSegment SET text = " +
              b +
              ";"
              "UPDATE transcriptFts SET text = 'budget ' || " +
              b +
              ";"
              "UPDATE summary SET text = " +
              b + ", language = " + b + ", createdAt = " + b +
              ";"
              "UPDATE calendarEvent SET title = " +
              b + ", startDate = " + b + ", meetingLink = " + b + ", attendees = '[\"' || " + b +
              " || '\"]';"
              "UPDATE lirkSpeaker SET label = " +
              b + ", id = " + b +
              ";"
              "UPDATE person SET name = " +
              b + "; UPDATE personEmail SET email = " + b);
  Client client({"--db-path", path.string()});
  ASSERT_TRUE(client.initialize());
  const nlohmann::json by_id = {{"id", kId}};
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"list_conversations", nlohmann::json::object()},
      {"search_transcripts", {{"query", "budget"}}},
      {"get_conversation", by_id},
      {"get_summary", by_id},
      {"list_people", nlohmann::json::object()},
      {"summarize_conversation", by_id},
  };
  // Each tool is called once on the same session and must succeed despite the bytes.
  for (const auto& [tool, arguments] : calls) {
    SCOPED_TRACE(tool);
    const ToolOutcome got = client.call(tool, arguments);
    // The check is on the whole reply line, not just the extracted text, so no unrepaired byte may
    // reach the output anywhere.
    EXPECT_TRUE(is_valid_utf8(client.last_line()));
    EXPECT_FALSE(got.is_error) << got.text;
    // Each bad byte or broken sequence must come out as U+FFFD (EF BF BD). The literal is split
    // after the first \xBD so that the "B" does not run on as part of that hex escape.
    EXPECT_NE(got.text.find("A\xEF\xBF\xBD"
                            "B\xEF\xBF\xBD"),
              std::string::npos)
        << got.text;
  }
  // The repairs must leave the process able to exit with 0.
  EXPECT_EQ(client.finish(), 0) << client.stderr_text();
}

// Active merges that lead back to where they started have no canonical end. The walk must
// stop at once; the speaker shows the person's own name, and a person who is the alias of
// an active merge is not listed.
TEST_F(StoredDataTest, CyclicMergesAnswerAtOnce) {
  // A cycle of merges: `length` is how many merges it holds and how many people it passes through.
  struct CycleCase {
    const char* name;
    int length;
  };
  // The shortest cycle and a long one, so a walk that stops only after a fixed number of steps
  // would show.
  for (const CycleCase& c : {CycleCase{"A to B to A", 2}, CycleCase{"a cycle of 60", 60}}) {
    SCOPED_TRACE(c.name);
    // The file is named by length, so the two cycles never share a library.
    const fs::path path = dir_ / ("cycle-" + std::to_string(c.length) + ".sqlite");
    {
      FixtureDb db(path);
      fill_library(db, "cycle", {.conversations = 1, .segments = 2});
      // Worked for length 2: i = 0 adds "member 1" as test_uuid(2001) and merges 501 into 2001; i
      // = 1 merges 2001 back into 501. Length 60 runs 501 → 2001 → … → 2059 → 501.
      for (int i = 0; i < c.length; ++i) {
        const std::string from = i == 0 ? test_uuid(501) : test_uuid(2000 + i);
        const std::string to = i + 1 == c.length ? test_uuid(501) : test_uuid(2000 + i + 1);
        // The last merge points back at 501, which fill_library already holds, so only the length
        // − 1 people in between are added.
        if (i + 1 < c.length) db.add_person(to, "member " + std::to_string(i + 1));
        db.add_merge(from, to);
      }
    }
    Client client({"--db-path", path.string()});
    ASSERT_TRUE(client.initialize());
    // One clock covers all three calls.
    const auto start = std::chrono::steady_clock::now();
    const ToolOutcome detail = client.call("get_conversation", {{"id", kId}}, 10s);
    EXPECT_FALSE(detail.is_error) << detail.text;
    // The cycle has no canonical end, so the speaker keeps the name of its own person, "cycle
    // person 1".
    EXPECT_NE(detail.text.find(R"("person":"cycle person 1")"), std::string::npos) << detail.text;
    const ToolOutcome brief = client.call("summarize_conversation", {{"id", kId}}, 10s);
    EXPECT_FALSE(brief.is_error) << brief.text;
    EXPECT_NE(brief.text.find("cycle person 1"), std::string::npos);
    const ToolOutcome people = client.call("list_people", nlohmann::json::object(), 10s);
    EXPECT_FALSE(people.is_error) << people.text;
    // Every person on the cycle is the alias of an active merge, so none is listed.
    EXPECT_EQ(people.text, "[]");
    // Under 5 s for all three calls, half of any one call's 10 s timeout, so a walk that only ends
    // when a time budget stops it fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The cycle must not keep the process from exiting with 0.
    EXPECT_EQ(client.finish(), 0) << client.stderr_text();
  }
}

}  // namespace
}  // namespace lirk_mcp::e2e
