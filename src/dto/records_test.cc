/*
 * Checks the exact compact JSON that to_json gives for each record: members in declaration order,
 * optional members left out when absent and written once set, whole-valued doubles kept with a
 * ".0", and vectors of records written as arrays.
 */
#include "dto/records.h"

#include <gtest/gtest.h>

namespace lirk_mcp::dto {
namespace {

TEST(RecordsTest, ConversationSummaryLeavesOutAbsentLanguage) {
  ConversationSummary summary{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                              "Budget",
                              "2025-03-14T09:26:53Z",
                              90.0,
                              "complete",
                              std::nullopt};
  // The absent language is missing from the object entirely rather than written as null.
  EXPECT_EQ(
      to_json(summary),
      R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","title":"Budget","date":"2025-03-14T09:26:53Z",)"
      R"("durationSeconds":90.0,"status":"complete"})");
  // Once set, language follows status, as declared; wrapping the summary in a SearchHit inside a
  // vector exercises the vector overload, and the empty snippet is still written as "".
  summary.language = "he";
  summary.duration_seconds = 12.5;
  EXPECT_EQ(
      to_json(std::vector<SearchHit>{{summary, ""}}),
      R"([{"conversation":{"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","title":"Budget",)"
      R"("date":"2025-03-14T09:26:53Z","durationSeconds":12.5,"status":"complete","language":"he"},)"
      R"("snippet":""}])");
}

TEST(RecordsTest, DetailWritesMembersInDeclaredOrder) {
  ConversationDetail detail;
  detail.id = "A";
  detail.title = "T";
  detail.date = "D";
  detail.status = "complete";
  // A default detail writes every non-optional member, including empty speakers and segments
  // arrays, and leaves out language, notes, summary and event.
  EXPECT_EQ(to_json(detail),
            R"({"id":"A","title":"T","date":"D","durationSeconds":0.0,"status":"complete",)"
            R"("speakers":[],"segmentCount":0,"segmentsTruncated":false,"segments":[]})");
  detail.language = "en";
  // A notes value of one space is written as it is: a present but blank optional is not treated as
  // absent.
  detail.notes = " ";
  detail.summary = Summary{"S", "en", true, false, "C"};
  detail.event = EventContext{"E", "s", "e", {"Ann", "b@x"}, "https://meet"};
  detail.speakers = {{"Speaker 1", "Ann"}, {"Me", std::nullopt}};
  detail.segment_count = 3;
  detail.segments_truncated = true;
  // The segments go in through Segments' initializer list; the second has no speaker, so its
  // object lacks "speaker" but keeps start and end.
  detail.segments = {{0.0, 1.5, "Ann", "hi"}, {1.5, 2.0, std::nullopt, "yo"}};
  EXPECT_EQ(
      to_json(detail),
      R"({"id":"A","title":"T","date":"D","durationSeconds":0.0,"status":"complete","language":"en",)"
      R"("notes":" ","summary":{"text":"S","language":"en","isStale":true,"partial":false,"createdAt":"C"},)"
      R"("event":{"title":"E","start":"s","end":"e","attendees":["Ann","b@x"],"meetingLink":"https://meet"},)"
      R"("speakers":[{"label":"Speaker 1","person":"Ann"},{"label":"Me"}],"segmentCount":3,)"
      R"("segmentsTruncated":true,"segments":[{"start":0.0,"end":1.5,"speaker":"Ann","text":"hi"},)"
      R"({"start":1.5,"end":2.0,"text":"yo"}]})");
}

TEST(RecordsTest, PersonListIsAnArray) {
  // An empty vector gives "[]", and a Person with no emails still writes "emails":[].
  EXPECT_EQ(to_json(std::vector<Person>{}), "[]");
  EXPECT_EQ(to_json(std::vector<Person>{{"ID", "Ann", {}, 0}, {"ID2", "Bo", {"a@x", "b@x"}, 2}}),
            R"([{"id":"ID","name":"Ann","emails":[],"conversationCount":0},)"
            R"({"id":"ID2","name":"Bo","emails":["a@x","b@x"],"conversationCount":2}])");
}

}  // namespace
}  // namespace lirk_mcp::dto
