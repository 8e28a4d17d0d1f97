/*
 * Runs the server's tools end to end. Each test fills a fixture SQLite database, builds a
 * LirkServer over it on the first tool call, calls tools by name with JSON argument text, and
 * compares each result's text and error flag. The cases pin down several rules: how limits are
 * read and clamped, that argument mistakes are failed results decided before the store is touched,
 * that a missing record is a successful answer with a fixed sentence, and that keys a tool does
 * not declare are ignored.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture/fixture_db.h"
#include "server/catalogue.h"
#include "summarize/brief.h"
#include "summarize/documents.h"
#include "support/server_test_support.h"

namespace lirk_mcp::server {
namespace {

using lirk_mcp::testing::FixtureDb;
using lirk_mcp::testing::SegmentRow;
using lirk_mcp::testing::test_uuid;
using testing::call;
using testing::LogCapture;
using testing::open_store;
using testing::TempDir;
using testing::tool_text;
using testing::ToolText;

// The last line of every brief. It is checked with ends_with, so it must close the text even when
// the conversation has no transcript.
constexpr const char* kClosingLine =
    "Now write the summary as Markdown, following the rules above. Output only the summary.";
// The single message every id tool gives for an absent, null or malformed id, whether or not the
// database is set up.
const std::string kIdMessage = "Argument 'id' must be a valid conversation id (UUID).";

// How many elements the JSON array in a successful result has.
std::size_t element_count(const ToolText& result) {
  // A failed result, or text that is not a JSON array, records a test failure and counts as 0.
  // Parsing with exceptions off returns a discarded value instead of throwing, so a malformed
  // reply cannot abort the whole test.
  EXPECT_FALSE(result.is_error) << result.text;
  const nlohmann::json parsed = nlohmann::json::parse(result.text, nullptr, false);
  EXPECT_TRUE(parsed.is_array()) << result.text;
  return parsed.is_array() ? parsed.size() : 0;
}

// Building the object with nlohmann escapes the value, so text with quotes or long runs of spaces
// reaches the tool exactly as written.
std::string args_with(const char* key, const std::string& text) {
  return nlohmann::json{{key, text}}.dump();
}

class ToolsTest : public ::testing::Test {
 protected:
  // Each test gets a fresh database file inside its own temporary directory.
  void SetUp() override { db_ = std::make_unique<FixtureDb>(dir_ / "lirk.sqlite"); }

  // The server over the database as filled so far.
  LirkServer& server() {
    // The server is built once and reused. After rows are added, a test resets server_ so that the
    // next call opens the store again.
    if (!server_) server_ = std::make_unique<LirkServer>(open_store(db_->path()));
    return *server_;
  }

  // Arguments are passed as JSON text. The overload without them calls the tool with no arguments
  // at all.
  ToolText run(const char* tool, const std::string& arguments) {
    return tool_text(call(server(), tool, arguments.c_str()));
  }
  ToolText run(const char* tool) { return tool_text(call(server(), tool)); }

  // `count` conversations on consecutive days of 2025, all complete.
  void add_conversations(int count, std::string_view status = "complete") {
    // All inserts run in one transaction. Ids start at test_uuid(1001), clear of the small ids
    // other tests use. The date differs only in its seconds, i % 60, so rows repeat timestamps: i
    // = 61 writes 00:00:01, the same as i = 1.
    std::string sql = "BEGIN;";
    for (int i = 1; i <= count; ++i) {
      char date[32];
      std::snprintf(date, sizeof date, "2025-01-01 00:00:%02d.000", i % 60);
      sql += "INSERT INTO lirk VALUES (" + lirk_mcp::testing::uuid_blob(test_uuid(1000 + i)) +
             ", 'Talk " + std::to_string(i) + "', '" + date + "', 60, '', '" + std::string(status) +
             "', 'en');";
    }
    db_->exec(sql + "COMMIT;");
  }

  TempDir dir_;
  std::unique_ptr<FixtureDb> db_;
  std::unique_ptr<LirkServer> server_;
};

// With 210 complete conversations and 1 capturing one, the table fixes how limit is read. The
// default is 50. Zero and negatives clamp to 1. The integer string "7" and the number 7.9 both
// give 7. Anything over 200 gives 200, including 1e30. The strings "7.0" and "1e30", and the
// boolean true, fall back to 50. An empty status acts as no status. "capturing" finds only the one
// capturing row, and "failed" finds none.
TEST_F(ToolsTest, ListConversationsAppliesLimitAndStatus) {
  add_conversations(210);
  db_->add_conversation(test_uuid(1), "Still recording", "2025-06-01 10:00:00.000", 5, "capturing");
  struct Case {
    const char* arguments;
    std::size_t want;
  };
  const Case cases[] = {
      {"{}", 50},
      {R"({"limit":0})", 1},
      {R"({"limit":-3})", 1},
      {R"({"limit":"7"})", 7},
      {R"({"limit":"7.0"})", 50},
      {R"({"limit":7.9})", 7},
      {R"({"limit":true})", 50},
      {R"({"limit":1000})", 200},
      {R"({"limit":1e30})", 200},
      {R"({"limit":"1e30"})", 50},
      {R"({"status":""})", 50},
      {R"({"status":"capturing"})", 1},
      {R"({"status":"failed"})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(element_count(run("list_conversations", c.arguments)), c.want);
  }
  // Without arguments at all, and the capturing conversation is left out of the listing.
  const ToolText all = run("list_conversations", R"({"limit":500})");
  // With 210 rows available, 200 is the cap. The capturing title is missing because a plain
  // listing leaves that status out.
  EXPECT_EQ(element_count(all), 200u);
  EXPECT_EQ(all.text.find("Still recording"), std::string::npos);
  EXPECT_EQ(element_count(run("list_conversations")), 50u);
}

TEST_F(ToolsTest, ListConversationsWritesCompactRecordsAndEmptyLists) {
  // An empty database gives an empty array, not an error. The single record then shows the output
  // form: the newline in the title is escaped, the date loses its fraction and gains T and Z, and
  // the absent language has no key at all.
  EXPECT_EQ(run("list_conversations"), (ToolText{"[]", false}));
  db_->add_conversation(test_uuid(1), "Line one\nline two", "2025-03-14 09:26:53.000", 90.5,
                        "complete", std::nullopt);
  // Drops the server so the next call builds a new one over the filled database.
  server_.reset();
  EXPECT_EQ(run("list_conversations"),
            (ToolText{R"([{"id":"00000000-0000-4000-8000-000000000001","title":"Line one\nline )"
                      R"(two","date":"2025-03-14T09:26:53Z","durationSeconds":90.5,)"
                      R"("status":"complete"}])",
                      false}));
}

TEST_F(ToolsTest, SearchTranscriptsPreparesTheQuery) {
  db_->add_conversation(test_uuid(1), "Budget review");
  db_->add_transcript(test_uuid(1), {{std::nullopt, 0, 5, "We agreed on the budget today."}});
  // A blank, null or absent query all give this same failure.
  const std::string missing = "Missing required 'query' argument.";
  // The query is cut to 200 characters: the second word lies beyond the cut, so only "budget"
  // is searched for; were it searched too, nothing would match.
  const std::string long_query = "budget" + std::string(194, ' ') + "zzzzzzzzzz";

  EXPECT_EQ(run("search_transcripts", R"({"query":"   "})"), (ToolText{missing, true}));
  EXPECT_EQ(run("search_transcripts", R"({"query":null})"), (ToolText{missing, true}));
  EXPECT_EQ(run("search_transcripts"), (ToolText{missing, true}));
  // The surrounding spaces do not stop a match.
  EXPECT_EQ(element_count(run("search_transcripts", args_with("query", "  budget  "))), 1u);
  EXPECT_EQ(element_count(run("search_transcripts", args_with("query", long_query))), 1u);
  EXPECT_EQ(run("search_transcripts", R"({"query":"nothing-here"})"), (ToolText{"[]", false}));
  // A query of punctuation alone gives an empty list, not a failure.
  EXPECT_EQ(run("search_transcripts", R"({"query":"?!."})"), (ToolText{"[]", false}));
}

TEST_F(ToolsTest, GetConversationAnswersFoundAndNotFound) {
  db_->add_conversation(test_uuid(1), "Planning");
  db_->add_transcript(test_uuid(1), {{std::nullopt, 0, 1.5, "First\nline"}});

  // Lower case with spaces around it is the same id; the record shows it in upper case.
  const ToolText found =
      run("get_conversation", R"({"id":"  00000000-0000-4000-8000-000000000001 "})");
  EXPECT_FALSE(found.is_error);
  EXPECT_TRUE(
      found.text.starts_with(R"({"id":"00000000-0000-4000-8000-000000000001","title":"Planning",)"))
      << found.text;
  EXPECT_NE(found.text.find(R"("text":"First\nline")"), std::string::npos) << found.text;
  // The whole record is on one line; the newline inside the transcript text only appears escaped.
  EXPECT_EQ(found.text.find('\n'), std::string::npos);

  // An unknown id is a successful result carrying a sentence, not an error.
  EXPECT_EQ(run("get_conversation", R"({"id":"00000000-0000-4000-8000-000000000002"})"),
            (ToolText{"No conversation found with that id.", false}));
}

TEST_F(ToolsTest, GetSummaryAnswersTheSummaryOrTheNoSummarySentence) {
  db_->add_conversation(test_uuid(1), "Summarized");
  db_->add_summary(test_uuid(1), "## Overview\nAll good.");
  db_->add_conversation(test_uuid(2), "Not summarized");
  // A conversation without a summary and an id with no conversation give the same sentence.
  const ToolText none{"No summary is available for that conversation.", false};

  EXPECT_EQ(run("get_summary", R"({"id":"00000000-0000-4000-8000-000000000001"})"),
            (ToolText{R"({"text":"## Overview\nAll good.","language":"en","isStale":false,)"
                      R"("partial":false,"createdAt":"2025-03-14T10:00:00Z"})",
                      false}));
  EXPECT_EQ(run("get_summary", R"({"id":"00000000-0000-4000-8000-000000000002"})"), none);
  EXPECT_EQ(run("get_summary", R"({"id":"00000000-0000-4000-8000-000000000099"})"), none);
}

TEST_F(ToolsTest, ListPeopleAppliesFilterAndLimit) {
  // Only people linked to a speaker are listed.
  std::string sql = "BEGIN;";
  // Creates 511 people, each linked to a speaker of conversation test_uuid(1). All are named
  // "Person i" except the last, "Ann Example". Speaker ids start at test_uuid(2001).
  for (int i = 1; i <= 511; ++i) {
    const std::string person = lirk_mcp::testing::uuid_blob(test_uuid(i));
    sql += "INSERT INTO person VALUES (" + person + ", '" +
           (i == 511 ? std::string("Ann Example") : "Person " + std::to_string(i)) + "');";
    sql += "INSERT INTO lirkSpeaker VALUES (" + lirk_mcp::testing::uuid_blob(test_uuid(2000 + i)) +
           ", " + lirk_mcp::testing::uuid_blob(test_uuid(1)) + ", 'Speaker', " + person + ", 0);";
  }
  db_->exec(sql + "COMMIT;");

  // The default is 100 and a blank search acts as none. The limit caps at 500 even though 511
  // exist, and the string "3" is read as a number. The search " ann " is trimmed and matches "Ann
  // Example" despite the different case.
  EXPECT_EQ(element_count(run("list_people")), 100u);
  EXPECT_EQ(element_count(run("list_people", R"({"search":"  "})")), 100u);
  EXPECT_EQ(element_count(run("list_people", R"({"limit":5000})")), 500u);
  EXPECT_EQ(element_count(run("list_people", R"({"limit":"3"})")), 3u);
  const ToolText ann = run("list_people", R"({"search":" ann "})");
  EXPECT_EQ(element_count(ann), 1u);
  EXPECT_NE(ann.text.find("Ann Example"), std::string::npos);
}

TEST_F(ToolsTest, ListPeopleOnAnEmptyDatabase) {
  EXPECT_EQ(run("list_people"), (ToolText{"[]", false}));
}

TEST_F(ToolsTest, SummarizeConversationReturnsTheBrief) {
  db_->add_conversation(test_uuid(1), "Kickoff");
  // Dana is linked to the only segment, so the brief has a named speaker line to show.
  db_->add_speaker(test_uuid(50), test_uuid(1), "Dana");
  db_->add_transcript(test_uuid(1), {{test_uuid(50), 0, 4, "Let's ship on Friday."}});
  db_->add_conversation(test_uuid(2), "Silent");

  const ToolText brief =
      run("summarize_conversation", R"({"id":"00000000-0000-4000-8000-000000000001"})");
  EXPECT_FALSE(brief.is_error);
  // The brief opens with the guidelines document minus its frontmatter. Only the first 40
  // characters are compared.
  const std::string guidelines(summarize::strip_frontmatter(summarize::guidelines_document()));
  EXPECT_TRUE(brief.text.starts_with(guidelines.substr(0, 40))) << brief.text.substr(0, 200);
  EXPECT_TRUE(brief.text.ends_with(kClosingLine));
  EXPECT_NE(brief.text.find("Let's ship on Friday."), std::string::npos);

  // No transcript at all still gives a brief.
  const ToolText silent =
      run("summarize_conversation", R"({"id":"00000000-0000-4000-8000-000000000002"})");
  EXPECT_FALSE(silent.is_error);
  EXPECT_TRUE(silent.text.ends_with(kClosingLine));

  // As with get_conversation, a missing conversation is a successful answer, not an error.
  EXPECT_EQ(run("summarize_conversation", R"({"id":"00000000-0000-4000-8000-000000000003"})"),
            (ToolText{"No conversation found with that id.", false}));
}

TEST_F(ToolsTest, IdToolsRefuseBadIds) {
  const char* const tools[] = {"get_conversation", "get_summary", "summarize_conversation"};
  // All of these are refused, with exactly kIdMessage: an absent key, null, empty text, 32 hex
  // digits without hyphens, braces, a urn:uuid: prefix, and plain words. Only the bare hyphenated
  // form is accepted.
  const char* const bad_ids[] = {
      R"({})",
      R"({"id":null})",
      R"({"id":""})",
      R"({"id":"00000000000040008000000000000001"})",
      R"({"id":"{00000000-0000-4000-8000-000000000001}"})",
      R"({"id":"urn:uuid:00000000-0000-4000-8000-000000000001"})",
      R"({"id":"not a uuid"})",
  };
  for (const char* tool : tools) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(run(tool), (ToolText{kIdMessage, true}));
    for (const char* arguments : bad_ids) {
      SCOPED_TRACE(arguments);
      EXPECT_EQ(run(tool, arguments), (ToolText{kIdMessage, true}));
    }
  }
}

TEST_F(ToolsTest, DecodingFailuresAreFailedResultsAndUnknownToolsAreNotFound) {
  // Decoding messages share this prefix and then name what was found and what was expected.
  const std::string prefix = "failed to deserialize parameters: invalid type: ";
  // Each tool's text field, and its record's name as a message about arguments that are not
  // an object gives it.
  struct Case {
    const char* tool;
    const char* text_field;
    const char* record;
  };
  const Case cases[] = {
      {"list_conversations", "status", "ListConversationsArgs"},
      {"search_transcripts", "query", "SearchTranscriptsArgs"},
      {"get_conversation", "id", "GetConversationArgs"},
      {"get_summary", "id", "GetSummaryArgs"},
      {"summarize_conversation", "id", "SummarizeConversationArgs"},
      {"list_people", "search", "ListPeopleArgs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    // An integer where text is expected names the value; an array where an object is expected
    // names the tool's record.
    EXPECT_EQ(run(c.tool, nlohmann::json{{c.text_field, 5}}.dump()),
              (ToolText{prefix + "integer `5`, expected a string", true}));
    EXPECT_EQ(run(c.tool, "[1]"),
              (ToolText{prefix + "sequence, expected struct " + c.record, true}));
  }
  // An unknown tool name is absent from the lookup rather than a result of any kind.
  EXPECT_FALSE(server().find_tool("no_such_tool").has_value());

  // Keys a tool does not declare are ignored by every tool.
  for (const ToolEntry& entry : LirkServer::tool_catalogue()) {
    SCOPED_TRACE(entry.descriptor.name);
    const ToolText answer =
        run(entry.descriptor.name.c_str(), R"({"unexpected":{"deep":[1,2]},"Id":7,"LIMIT":"x"})");
    EXPECT_FALSE(answer.text.starts_with("failed to deserialize parameters")) << answer;
  }
}

TEST(ToolArgumentsTest, MessagesDoNotDependOnTheDatabase) {
  TempDir dir;
  LogCapture log;
  { FixtureDb empty(dir / "empty.sqlite", /*schema=*/false); }
  LirkServer server(open_store(dir / "empty.sqlite"));
  const std::string not_set_up =
      "Lirk's data isn't set up yet. Open the Lirk app once, then try again.";
  struct Case {
    const char* tool;
    const char* arguments;
    ToolText want;
  };
  // The first five cases fail on arguments alone, so their messages match those on a set-up
  // database. Status values are case-sensitive, which is why "Complete" is refused with the full
  // list.
  const Case cases[] = {
      {"list_conversations",
       R"({"status":"Complete"})",
       {"Unknown status 'Complete'. Valid values: capturing, transcribing, transcribed, "
        "diarized, summarizing, complete, failed.",
        true}},
      {"search_transcripts", R"({"query":" "})", {"Missing required 'query' argument.", true}},
      {"get_conversation", R"({"id":"x"})", {kIdMessage, true}},
      {"get_summary", R"({})", {kIdMessage, true}},
      {"summarize_conversation", R"({"id":"x"})", {kIdMessage, true}},
      // Valid arguments reach the store, whose schema the gate refuses.
      {"list_conversations", R"({"status":"complete"})", {not_set_up, true}},
      {"list_people", R"({"search":"  "})", {not_set_up, true}},
      {"get_summary", R"({"id":"00000000-0000-4000-8000-000000000001"})", {not_set_up, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    EXPECT_EQ(tool_text(call(server, c.tool, c.arguments)), c.want);
  }
  // Argument errors are not logged; the refused database is, once.
  EXPECT_TRUE(log.texts(spdlog::level::err).empty());
  // Three calls reach the refused store, yet the warning count is exactly 1.
  EXPECT_EQ(log.texts(spdlog::level::warn).size(), 1u);
}

}  // namespace
}  // namespace lirk_mcp::server
