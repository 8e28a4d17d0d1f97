/*
 * Builds the tagged test library through FixtureDb: make_library creates the directory and
 * database, then fill_library adds, for each conversation, a person with an e-mail address, a
 * speaker linking the two, a transcript, a summary and a calendar event.
 */
#include "e2e/library.h"

#include <cstdio>
#include <vector>

namespace lirk_mcp::e2e {

using testing::FixtureDb;
using testing::SegmentRow;
using testing::test_uuid;

void fill_library(FixtureDb& db, std::string_view tag, LibraryShape shape) {
  const std::string prefix(tag);
  for (int k = 1; k <= shape.conversations; ++k) {
    const std::string id = test_uuid(k);
    char date[40];
    // k = 1 gives 2025-01-01, k = 28 gives 2025-01-28 and k = 29 rolls over to 2025-02-01; months
    // wrap after twelve.
    std::snprintf(date, sizeof date, "2025-%02d-%02d 09:00:00.000", 1 + (k - 1) / 28 % 12,
                  1 + (k - 1) % 28);
    db.add_conversation(id, prefix + " conversation " + std::to_string(k), date, 60.0 * k);
    // The offsets keep conversation, person and speaker numbers distinct while there are fewer
    // than 500 conversations.
    const std::string person = test_uuid(500 + k);
    const std::string speaker = test_uuid(1000 + k);
    db.add_person(person, prefix + " person " + std::to_string(k));
    db.add_email(person, std::string("p").append(std::to_string(k)) + "@" + prefix + ".example");
    db.add_speaker(speaker, id, "Speaker 1", person, 0);
    std::vector<SegmentRow> segments;
    for (int s = 0; s < shape.segments; ++s) {
      // Segments start 2 s apart and last 1.5 s; s = 1 runs from 2.0 to 3.5.
      segments.push_back(
          {speaker, 2.0 * s, 2.0 * s + 1.5, prefix + " said the budget line " + std::to_string(s)});
    }
    db.add_transcript(id, segments);
    db.add_summary(id, prefix + " summary " + std::to_string(k));
    db.add_event(id, prefix + " meeting", "2025-03-14 09:00:00", "2025-03-14 10:00:00",
                 R"([{"email":"a@example.com","displayName":")" + prefix + R"( guest"}])");
  }
}

void make_library(const std::filesystem::path& path, std::string_view tag, LibraryShape shape) {
  std::filesystem::create_directories(path.parent_path());
  FixtureDb db(path);
  fill_library(db, tag, shape);
}

}  // namespace lirk_mcp::e2e
