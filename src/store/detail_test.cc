// Conversation detail, transcript reading and person names.

#include <gtest/gtest.h>

#include "store/queries.h"
#include "support/store_test_fixture.h"

namespace lirk_mcp::store {
namespace {

using testing::SegmentRow;
using testing::test_uuid;
using testing::uuid_blob;

// detail_json renders the whole result as one string, so a single EXPECT_EQ checks every field.
// Absence becomes "none" and a failure becomes its error chain. detail returns the Result itself
// for tests that check single fields.
class DetailTest : public StoreTest {
 protected:
  // The detail as JSON, "none" when absent, or the error chain.
  std::string detail_json(const Uuid& id) {
    std::optional<ReadStore> store = open_store();
    if (!store) return "<no store>";
    Result<std::optional<dto::ConversationDetail>> detail = store->get_conversation(id);
    if (!detail) return "<error> " + detail.error().chain();
    return detail->has_value() ? dto::to_json(**detail) : "none";
  }

  Result<std::optional<dto::ConversationDetail>> detail(const Uuid& id) {
    std::optional<ReadStore> store = open_store();
    if (!store) return Error("no store");
    return store->get_conversation(id);
  }

  // Segment i starts at i, ends at i + 0.5, has no speaker and the text "s<i>", so order and
  // truncation can be checked from the text alone.
  static std::vector<SegmentRow> numbered_segments(int count) {
    std::vector<SegmentRow> segments;
    for (int i = 0; i < count; ++i) {
      segments.push_back(SegmentRow{std::nullopt, i * 1.0, i + 0.5, segment_text(i)});
    }
    return segments;
  }

  // The text of segment `i` of numbered_segments: "s0", "s1", ...
  static std::string segment_text(int i) { return std::string("s").append(std::to_string(i)); }
};

// Traced: the date loses its fraction. The first attendee's empty displayName hides "Ann", so its
// email shows. "Bo" comes from its name, and the empty email gives nothing. The speaker with a
// person shows the person, and the other shows only a label. test_uuid(99) matches no speaker, so
// that segment, like the NULL one, has no speaker field.
TEST_F(DetailTest, AnswersTheWholeConversation) {
  const std::string conversation = test_uuid(0xABC);
  db_.add_conversation(conversation, "Planning", "2025-03-14 09:26:53.870", 90.0, "complete", "en",
                       "Bring the numbers");
  db_.add_person(test_uuid(100), "Noa Levi");
  db_.add_speaker(test_uuid(10), conversation, "Speaker 1", test_uuid(100), 0);
  db_.add_speaker(test_uuid(11), conversation, "Speaker 2", std::nullopt, 1);
  db_.add_transcript(conversation, {
                                       SegmentRow{test_uuid(10), 0.0, 2.5, "Hello"},
                                       SegmentRow{test_uuid(11), 2.5, 4.0, "Hi"},
                                       SegmentRow{test_uuid(99), 4.0, 5.0, "Who?"},
                                       SegmentRow{std::nullopt, 5.0, 6.0, "Nobody"},
                                   });
  db_.add_summary(conversation, "A plan.", "en", true, false, "2025-03-14 10:00:00.000");
  db_.add_event(conversation, "Weekly", "2025-03-14 09:00:00", "2025-03-14 10:00:00",
                R"([{"email":"a@x.com","displayName":"","name":"Ann"},{"name":"Bo"},{"email":""}])",
                "https://meet.example/abc");
  // Asked in lower case, answered in upper case.
  const Uuid id = parse_uuid("00000000-0000-4000-8000-000000000abc").value();
  EXPECT_EQ(
      detail_json(id),
      R"({"id":"00000000-0000-4000-8000-000000000ABC","title":"Planning","date":"2025-03-14T09:26:53Z",)"
      R"("durationSeconds":90.0,"status":"complete","language":"en","notes":"Bring the numbers",)"
      R"("summary":{"text":"A plan.","language":"en","isStale":true,"partial":false,"createdAt":"2025-03-14T10:00:00Z"},)"
      R"("event":{"title":"Weekly","start":"2025-03-14T09:00:00Z","end":"2025-03-14T10:00:00Z","attendees":["a@x.com","Bo"],"meetingLink":"https://meet.example/abc"},)"
      R"("speakers":[{"label":"Speaker 1","person":"Noa Levi"},{"label":"Speaker 2"}],)"
      R"("segmentCount":4,"segmentsTruncated":false,"segments":[)"
      R"({"start":0.0,"end":2.5,"speaker":"Noa Levi","text":"Hello"},)"
      R"({"start":2.5,"end":4.0,"speaker":"Speaker 2","text":"Hi"},)"
      R"({"start":4.0,"end":5.0,"text":"Who?"},{"start":5.0,"end":6.0,"text":"Nobody"}]})");
}

// Empty notes, a NULL language and the absent summary and event are all left out of the JSON. An
// unparsable date is kept as stored. An id with no conversation gives "none" rather than an error.
TEST_F(DetailTest, MinimalConversationAndMissingOne) {
  db_.add_conversation(test_uuid(1), "Bare", "not a date", 0.0, "capturing", std::nullopt, "");
  EXPECT_EQ(detail_json(uuid(1)),
            R"({"id":"00000000-0000-4000-8000-000000000001","title":"Bare","date":"not a date",)"
            R"("durationSeconds":0.0,"status":"capturing","speakers":[],"segmentCount":0,)"
            R"("segmentsTruncated":false,"segments":[]})");
  EXPECT_EQ(detail_json(uuid(2)), "none");
}

// Only empty notes are dropped. A single space is kept, unlike the summarization context, which
// trims notes.
TEST_F(DetailTest, NotesAreOnlyLeftOutWhenEmpty) {
  db_.add_conversation(test_uuid(1), "One space", "2025-01-01 00:00:00", 1, "complete", "en", " ");
  Result<std::optional<dto::ConversationDetail>> got = detail(uuid(1));
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->notes, " ");
}

// The update sets each sort order to n - 1 - old, so the row stored last ("s<n-1>") gets sort
// order 0 and must come first. With 2500 rows, 2000 are returned, truncated is set, and
// segment_count still reports 2500.
TEST_F(DetailTest, ReadsAtMost2000SegmentsInSortOrder) {
  struct Case {
    int segments;
    std::size_t returned;
    bool truncated;
  };
  const Case cases[] = {{2500, 2000, true}, {2000, 2000, false}, {1, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segments);
    clear_library();
    db_.add_conversation(test_uuid(1), "Long");
    db_.add_transcript(test_uuid(1), numbered_segments(c.segments));
    // Stored out of order: the sort order decides.
    db_.exec("UPDATE transcriptSegment SET sortOrder = " + std::to_string(c.segments) +
             " - 1 - sortOrder");
    Result<std::optional<dto::ConversationDetail>> got = detail(uuid(1));
    ASSERT_TRUE(got && got->has_value());
    const dto::ConversationDetail& d = **got;
    EXPECT_EQ(d.segment_count, c.segments);
    EXPECT_EQ(d.segments_truncated, c.truncated);
    ASSERT_EQ(d.segments.size(), c.returned);
    EXPECT_EQ(d.segments.front().text, segment_text(c.segments - 1));
  }
}

// Each case builds persons and merges, links one speaker to person 1, and checks the resolved
// name. The "chained" merges are added in reverse order, so insertion order does not matter.
// "canonical without a person row": the walk ends at person 9, which has no row, and person 1
// still has an active merge, so no row qualifies and the result is nullopt. In the cycle cases the
// walk passes the bound, so the start person's own row answers. In "cycle with a way out", person
// 3 has no active merge and wins.
TEST_F(DetailTest, SpeakerNamesFollowActiveMerges) {
  // One conversation, one speaker per scenario; the person ids are 100 + 10 * scenario.
  struct Case {
    const char* name;
    std::vector<std::pair<int, const char*>> persons;  // id, name (NULL name: nullptr)
    std::vector<std::tuple<int, int, bool>> merges;    // alias, canonical, undone
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"not merged", {{1, "Ann"}}, {}, "Ann"},
      {"merged", {{1, "Ann"}, {2, "Bea"}}, {{1, 2, false}}, "Bea"},
      {"chained", {{1, "Ann"}, {2, "Bea"}, {3, "Cy"}}, {{2, 3, false}, {1, 2, false}}, "Cy"},
      {"undone", {{1, "Ann"}, {2, "Bea"}}, {{1, 2, true}}, "Ann"},
      {"undone link ends the chain",
       {{1, "Ann"}, {2, "Bea"}, {3, "Cy"}},
       {{1, 2, false}, {2, 3, true}},
       "Bea"},
      {"canonical without a person row", {{1, "Ann"}}, {{1, 9, false}}, std::nullopt},
      {"no person row at all", {}, {}, std::nullopt},
      {"cycle: the person's own name",
       {{1, "Ann"}, {2, "Bea"}},
       {{1, 2, false}, {2, 1, false}},
       "Ann"},
      {"self-merge", {{1, "Ann"}}, {{1, 1, false}}, "Ann"},
      {"chain into a cycle: the person's own name",
       {{1, "Ann"}, {2, "Bea"}, {3, "Cy"}},
       {{1, 2, false}, {2, 3, false}, {3, 2, false}},
       "Ann"},
      {"cycle with a way out",
       {{1, "Ann"}, {2, "Bea"}, {3, "Cy"}},
       {{1, 2, false}, {2, 1, false}, {2, 3, false}},
       "Cy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_library();
    db_.add_conversation(test_uuid(1), "Merges");
    for (const auto& [id, name] : c.persons) db_.add_person(test_uuid(id), name);
    for (const auto& [alias, canonical, undone] : c.merges) {
      db_.add_merge(test_uuid(alias), test_uuid(canonical), undone);
    }
    db_.add_speaker(test_uuid(50), test_uuid(1), "Speaker 1", test_uuid(1));
    db_.add_transcript(test_uuid(1), {SegmentRow{test_uuid(50), 0, 1, "hi"}});
    Result<std::optional<dto::ConversationDetail>> got = detail(uuid(1));
    ASSERT_TRUE(got && got->has_value()) << (got ? "none" : got.error().chain());
    ASSERT_EQ((*got)->speakers.size(), 1u);
    EXPECT_EQ((*got)->speakers[0].person, c.want);
    // With no person name, the segment falls back to the speaker's label.
    EXPECT_EQ((*got)->segments[0].speaker, c.want.value_or("Speaker 1"));
  }
}

// The walk's bound must never change an answer on data without cycles: compare it with
// the unbounded statement over many generated merge forests.
TEST_F(DetailTest, BoundedMergeWalkMatchesTheUnboundedOneWithoutCycles) {
  // The same walk without the depth bound and without the cycle clause. On a cycle its depth would
  // grow without end, so it runs only on the cycle-free forests built below.
  constexpr const char* kUnbounded =
      "WITH RECURSIVE ancestry(id, depth) AS (SELECT ?1, 0 UNION SELECT "
      "personMerge.canonicalPersonId, ancestry.depth + 1 FROM personMerge JOIN ancestry ON "
      "personMerge.aliasPersonId = ancestry.id WHERE personMerge.undoneAt IS NULL) SELECT "
      "person.name FROM ancestry JOIN person ON person.id = ancestry.id WHERE NOT EXISTS (SELECT "
      "1 FROM personMerge WHERE personMerge.aliasPersonId = ancestry.id AND personMerge.undoneAt "
      "IS NULL) ORDER BY ancestry.depth DESC LIMIT 1";
  constexpr int kPersons = 12;
  // A fixed seed makes every run build the same 200 forests, so a failure reported with its round
  // number can be reproduced.
  std::uint32_t seed = 12345;
  // Returns a value in [0, bound) taken from the high bits of the advanced state.
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  // A separate connection to the same file lets person_name and the unbounded statement run
  // directly, outside any ReadStore.
  RawConnection raw(db_path());
  for (int round = 0; round < 200; ++round) {
    db_.exec("BEGIN; DELETE FROM person; DELETE FROM personMerge;");
    for (int p = 0; p < kPersons; ++p) {
      // About one person in six gets no row, so some walks end at a canonical person that has no
      // name.
      if (next(6) == 0) continue;  // some missing
      db_.add_person(test_uuid(p), std::string("P").append(std::to_string(p)));
    }
    // Merges only go from a lower to a higher number: no cycles. Some persons are merged
    // into two others, some merges are undone.
    for (int alias = 0; alias < kPersons - 1; ++alias) {
      // Each alias gets 0, 1 or 2 merges. Canonical ids are strictly higher, so a chain takes at
      // most 11 steps.
      const int merges = static_cast<int>(next(3));
      for (int m = 0; m < merges; ++m) {
        // Picks a canonical id from alias + 1 to kPersons - 1. For alias 10, next(1) is 0, so the
        // canonical id is 11.
        const int canonical = alias + 1 + static_cast<int>(next(kPersons - alias - 1));
        // About one merge in four is marked undone and must be ignored by both walks.
        db_.add_merge(test_uuid(alias), test_uuid(canonical), next(4) == 0);
      }
    }
    db_.exec("COMMIT");
    for (int p = 0; p < kPersons; ++p) {
      const Uuid id = uuid(p);
      Result<std::optional<std::string>> bounded = person_name(raw.get(), id_bytes(id));
      ASSERT_TRUE(bounded) << bounded.error().chain();
      Result<Statement> unbounded = Statement::prepare(raw.get(), kUnbounded);
      ASSERT_TRUE(unbounded);
      ASSERT_TRUE(unbounded->bind_blob(1, id_bytes(id)).ok());
      Result<bool> row = unbounded->step();
      ASSERT_TRUE(row);
      std::optional<std::string> want;
      // want stays empty when the unbounded walk returns no row, matching person_name's nullopt.
      if (*row) want = *unbounded->required_text(0);
      ASSERT_EQ(*bounded, want) << "round " << round << ", person " << p;
    }
  }
}

// The second row stores the same UUID as text while the first stores it as a blob, and both decode
// to the same id. Both rows are listed as speakers. The display name map keeps the later row, so
// the segment shows "Second".
TEST_F(DetailTest, LaterSpeakerWithTheSameIdTextWins) {
  // A blob id and the text of the same UUID decode alike.
  db_.add_conversation(test_uuid(1), "Twice");
  db_.add_speaker(test_uuid(7), test_uuid(1), "First", std::nullopt, 0);
  db_.exec("INSERT INTO lirkSpeaker VALUES ('" + test_uuid(7) + "', " + uuid_blob(test_uuid(1)) +
           ", 'Second', NULL, 1)");
  db_.add_transcript(test_uuid(1), {SegmentRow{test_uuid(7), 0, 1, "hi"}});
  Result<std::optional<dto::ConversationDetail>> got = detail(uuid(1));
  ASSERT_TRUE(got && got->has_value());
  ASSERT_EQ((*got)->speakers.size(), 2u);
  EXPECT_EQ((*got)->segments[0].speaker, "Second");
}

// The number cache reuses the previous row's answer only when both type and bytes match. The text
// 'AB' matches the speaker row stored as 'AB'. The two-byte blob decodes to an empty id, which no
// speaker has. Repeated values check that a run keeps its name, and the mixed ones check that the
// cache is not reused across types.
TEST_F(DetailTest, EverySegmentOfARunKeepsItsOwnSpeaker) {
  // Runs of one speaker, interrupted by others, by none, and by stored ids that share their
  // bytes with the one before but not their kind: the text 'AB' names a speaker, the
  // two-byte blob x'4142' names nobody.
  db_.add_conversation(test_uuid(1), "Runs");
  db_.add_speaker(test_uuid(10), test_uuid(1), "Ann", std::nullopt, 0);
  db_.add_speaker(test_uuid(11), test_uuid(1), "Bo", std::nullopt, 1);
  db_.exec("INSERT INTO lirkSpeaker VALUES ('AB', " + uuid_blob(test_uuid(1)) +
           ", 'Text', NULL, 2)");
  // Each pair gives the SQL literal stored as a segment's speakerId and the name that segment must
  // show.
  const std::vector<std::pair<std::string, std::optional<std::string>>> stored_and_named = {
      {uuid_blob(test_uuid(10)), "Ann"},
      {uuid_blob(test_uuid(10)), "Ann"},
      {uuid_blob(test_uuid(11)), "Bo"},
      {"NULL", std::nullopt},
      {uuid_blob(test_uuid(10)), "Ann"},
      {"'AB'", "Text"},
      {"x'4142'", std::nullopt},
      {"'AB'", "Text"},
      {"'AB'", "Text"},
      {uuid_blob(test_uuid(11)), "Bo"},
  };
  // Segments get sort orders 0 to 9, and the loop below gives segment i the i-th literal.
  db_.add_transcript(test_uuid(1), numbered_segments(static_cast<int>(stored_and_named.size())));
  for (std::size_t i = 0; i < stored_and_named.size(); ++i) {
    db_.exec("UPDATE transcriptSegment SET speakerId = " + stored_and_named[i].first +
             " WHERE sortOrder = " + std::to_string(i));
  }
  Result<std::optional<dto::ConversationDetail>> got = detail(uuid(1));
  ASSERT_TRUE(got && got->has_value());
  ASSERT_EQ((*got)->segments.size(), stored_and_named.size());
  for (std::size_t i = 0; i < stored_and_named.size(); ++i) {
    EXPECT_EQ((*got)->segments[i].speaker, stored_and_named[i].second) << "segment " << i;
  }
}

// Each statement breaks one column read during the detail, and the whole read must fail rather
// than return part of a detail. A REAL sort order fails the integer read, a text transcript id
// fails the blob read, and the dropped table fails preparation.
TEST_F(DetailTest, DataOfTheWrongKindFailsTheWholeDetail) {
  struct Case {
    const char* name;
    std::string sql;
  };
  const std::string id = uuid_blob(test_uuid(1));
  const Case cases[] = {
      {"NULL notes", "UPDATE lirk SET notes = NULL"},
      {"NULL title", "UPDATE lirk SET title = NULL"},
      {"NULL label", "UPDATE lirkSpeaker SET label = NULL"},
      {"personId stored as text", "UPDATE lirkSpeaker SET personId = 'someone'"},
      {"NULL person name", "UPDATE person SET name = NULL"},
      {"transcript id not a blob",
       "UPDATE transcript SET id = 'T'; UPDATE transcriptSegment SET transcriptId = 'T'"},
      {"NULL segment text", "UPDATE transcriptSegment SET text = NULL WHERE sortOrder = 1"},
      {"real sort order", "UPDATE transcriptSegment SET sortOrder = 1.5 WHERE sortOrder = 1"},
      {"NULL event title", "UPDATE calendarEvent SET title = NULL"},
      {"NULL attendee list", "UPDATE calendarEvent SET attendees = NULL"},
      {"blob meeting link", "UPDATE calendarEvent SET meetingLink = X'05'"},
      {"text flag in the summary", "UPDATE summary SET isStale = 'yes'"},
      {"missing table", "DROP TABLE calendarEvent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "missing table" case drops calendarEvent.
    db_.exec(
        "DROP TABLE IF EXISTS calendarEvent; CREATE TABLE calendarEvent (lirkId BLOB, title TEXT,"
        " startDate TEXT, endDate TEXT, attendees TEXT, meetingLink TEXT)");
    clear_library();
    db_.add_conversation(test_uuid(1), "Good", "2025-01-01 00:00:00", 1, "complete", "en", "n");
    db_.add_person(test_uuid(100), "Ann");
    db_.add_speaker(test_uuid(10), test_uuid(1), "Speaker 1", test_uuid(100));
    db_.add_transcript(test_uuid(1), numbered_segments(3));
    db_.add_summary(test_uuid(1), "Sum");
    db_.add_event(test_uuid(1), "Ev", "2025-01-01 00:00:00", "2025-01-01 01:00:00", "[]");
    // The unchanged data must read without error first, so the failure after the update is due to
    // that update alone.
    ASSERT_TRUE(detail(uuid(1)).ok()) << "the unchanged data must read";
    db_.exec(c.sql);
    Result<std::optional<dto::ConversationDetail>> got = detail(uuid(1));
    EXPECT_FALSE(got.ok());
  }
}

// The second call fails partway through, at the speaker row with a NULL label. The store is still
// open afterwards, so this checks that both the success path and the failure path end their
// snapshot.
TEST_F(DetailTest, LeavesNoTransactionOpenBehind) {
  db_.add_conversation(test_uuid(1), "Good");
  db_.add_transcript(test_uuid(1), numbered_segments(3));
  db_.add_conversation(test_uuid(2), "Bad");
  db_.exec("INSERT INTO lirkSpeaker VALUES (X'01', " + uuid_blob(test_uuid(2)) +
           ", NULL, NULL, 0)");
  std::optional<ReadStore> store = open_store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->get_conversation(uuid(1)).ok());
  ASSERT_FALSE(store->get_conversation(uuid(2)).ok());
  // A lingering read transaction would hold a shared lock and block this commit.
  RawConnection writer(db_path());
  // SQLITE_OK is expected because no other connection should still hold the database. A read
  // transaction left open by the store would make this commit fail, and the message printed is the
  // writer's error.
  EXPECT_EQ(sqlite3_exec(writer.get(), "BEGIN IMMEDIATE; DELETE FROM lirk; COMMIT;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(writer.get());
}

}  // namespace
}  // namespace lirk_mcp::store
