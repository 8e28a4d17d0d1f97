// Summarization context.

#include <gtest/gtest.h>

#include "support/store_test_fixture.h"

namespace lirk_mcp::store {
namespace {

using summarize::SummaryContext;
using testing::SegmentRow;
using testing::test_uuid;
using testing::uuid_blob;

// The fixture's context opens a store for each call and asks it for conversation uuid(n). A store
// that fails to open is turned into an Error, so tests check one Result for both kinds of failure.
class ContextTest : public StoreTest {
 protected:
  Result<std::optional<SummaryContext>> context(int n) {
    std::optional<ReadStore> store = open_store();
    if (!store) return Error("no store");
    return store->summarization_context(uuid(n));
  }
};

// Title and notes are padded with white space to show they come back trimmed. The event's attendee
// is there to show that participants come only from linked speakers, never from attendees.
TEST_F(ContextTest, GathersTheConversation) {
  db_.add_conversation(test_uuid(1), "  Budget review ", "2025-03-05 15:07:00", 60.0, "complete",
                       "he", "  Ask about Q3 \n");
  db_.add_person(test_uuid(100), "Dana");
  // "dana" differs from "Dana" only in case, so speaker 2 adds no second participant; the first
  // spelling read is kept.
  db_.add_person(test_uuid(101), "dana");
  db_.add_person(test_uuid(102), "Noa");
  db_.add_person(test_uuid(103), "Old Noa");
  // Old Noa is merged into Noa, so speaker 3 resolves to "Noa", and speaker 4, linked to Noa
  // directly, then adds nothing.
  db_.add_merge(test_uuid(103), test_uuid(102));
  db_.add_speaker(test_uuid(10), test_uuid(1), "Speaker 1", test_uuid(100), 0);
  db_.add_speaker(test_uuid(11), test_uuid(1), "Speaker 2", test_uuid(101), 1);
  db_.add_speaker(test_uuid(12), test_uuid(1), "Me", std::nullopt, 2);
  db_.add_speaker(test_uuid(13), test_uuid(1), "Speaker 3", test_uuid(103), 3);
  db_.add_speaker(test_uuid(14), test_uuid(1), "Speaker 4", test_uuid(102), 4);
  // person_name finds no row for this id, so no participant is added. The speaker is still listed,
  // which is why six speakers come back.
  db_.add_speaker(test_uuid(15), test_uuid(1), "Speaker 5", test_uuid(999), 5);  // no person row
  db_.add_transcript(test_uuid(1), {SegmentRow{test_uuid(10), 0, 1, "Hello"},
                                    SegmentRow{std::nullopt, 1, 2, "Silence"}});
  db_.add_event(test_uuid(1), "Ev", "2025-03-05 15:00:00", "2025-03-05 16:00:00",
                R"([{"name":"Attendee Only"}])");

  Result<std::optional<SummaryContext>> got = context(1);
  ASSERT_TRUE(got && got->has_value()) << (got ? "none" : got.error().chain());
  const SummaryContext& c = **got;
  EXPECT_EQ(c.title, "Budget review");
  EXPECT_EQ(c.language, "he");
  EXPECT_EQ(c.notes, "Ask about Q3");
  // Traced: speaker 1 gives Dana, speaker 2 gives a case duplicate, "Me" has no person, speaker 3
  // gives Noa through the merge, speaker 4 gives a duplicate, and speaker 5 has no row. That
  // leaves two names in speaker order.
  EXPECT_EQ(c.participants, (std::vector<std::string>{"Dana", "Noa"}));
  ASSERT_EQ(c.speakers.size(), 6u);
  EXPECT_EQ(c.speakers[0].id, test_uuid(10));
  EXPECT_EQ(c.speakers[2].label, "Me");
  ASSERT_EQ(c.segments.size(), 2u);
  EXPECT_EQ(c.segments[0].text, "Hello");
  // A segment carries its speaker's id, not a display name. The segment with no stored speaker
  // carries none.
  EXPECT_EQ(c.segments[0].speaker, test_uuid(10));
  EXPECT_EQ(c.segments[1].speaker, std::nullopt);
  EXPECT_EQ(c.segments[1].sort_order, 1);
  EXPECT_FALSE(c.truncated);
}

// The test expects this title, built from the conversation's own date, to be dropped.
// White-space-only notes are also expected to drop out, and a NULL language stays empty.
TEST_F(ContextTest, AutomaticTitleAndBlankNotesAreLeftOut) {
  db_.add_conversation(test_uuid(1), "Lirk Mar 5, 2025 at 3:07 PM", "2025-03-05 15:07:00.000", 1,
                       "complete", std::nullopt, " \n\t ");
  Result<std::optional<SummaryContext>> got = context(1);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->title, std::nullopt);
  EXPECT_EQ((*got)->notes, std::nullopt);
  EXPECT_EQ((*got)->language, std::nullopt);
  EXPECT_TRUE((*got)->segments.empty());
  EXPECT_FALSE((*got)->truncated);
  // An unknown id gives an empty optional, not an error.
  EXPECT_FALSE(context(2)->has_value());
}

TEST_F(ContextTest, ReadsAtMost10000Segments) {
  struct Case {
    int segments;
    std::size_t returned;
    bool truncated;
  };
  // 12000 rows exceed the limit, so 10000 are returned and truncated is set. Exactly 10000 rows
  // are all read, the count equals the size, and truncated stays false.
  const Case cases[] = {{12000, 10000, true}, {10000, 10000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segments);
    clear_library();
    db_.add_conversation(test_uuid(1), "Long");
    db_.add_transcript(test_uuid(1),
                       std::vector<SegmentRow>(c.segments, SegmentRow{{}, 0, 1, "w"}));
    Result<std::optional<SummaryContext>> got = context(1);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ((*got)->segments.size(), c.returned);
    // Sort orders count from 0, so a last kept sort order of returned - 1 shows that the first
    // segments in sort order are kept.
    EXPECT_EQ((*got)->segments.back().sort_order, static_cast<std::int64_t>(c.returned) - 1);
    EXPECT_EQ((*got)->truncated, c.truncated);
  }
}

// Each statement stores a value of a type the read does not accept, and the whole context fails
// instead of skipping the bad row.
TEST_F(ContextTest, DataOfTheWrongKindFailsTheContext) {
  struct Case {
    const char* name;
    const char* sql;
  };
  const Case cases[] = {
      {"personId stored as text", "UPDATE lirkSpeaker SET personId = 'p'"},
      {"NULL notes", "UPDATE lirk SET notes = NULL"},
      {"NULL label", "UPDATE lirkSpeaker SET label = NULL"},
      {"NULL person name", "UPDATE person SET name = NULL"},
      {"blob language", "UPDATE lirk SET detectedLanguage = X'00'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_library();
    db_.add_conversation(test_uuid(1), "Good");
    db_.add_person(test_uuid(100), "Ann");
    db_.add_speaker(test_uuid(10), test_uuid(1), "Speaker 1", test_uuid(100));
    // The unchanged data is read first, so a failure after the update can only come from that
    // update.
    ASSERT_TRUE(context(1).ok());
    db_.exec(c.sql);
    EXPECT_FALSE(context(1).ok());
  }
}

}  // namespace
}  // namespace lirk_mcp::store
