// Summaries and people.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/store_test_fixture.h"

namespace lirk_mcp::store {
namespace {

using testing::test_uuid;
using testing::uuid_blob;

// Fixture that builds a library through db_ and reads the people listing back as compact strings,
// so each test compares a whole listing in one EXPECT_EQ.
class PeopleTest : public StoreTest {
 protected:
  // A conversation with one speaker linked to each of `person_numbers`.
  void conversation_with(int n, std::vector<int> person_numbers,
                         std::string_view status = "complete") {
    // Conversation n gets id test_uuid(n) and speakers test_uuid(1000*n + position); e.g.
    // conversation_with(2, {2, 2}) makes speakers 2000 and 2001, both linked to person 2, so
    // speaker ids stay distinct across conversations of fewer than 1000 speakers.
    db_.add_conversation(test_uuid(n), std::string("C").append(std::to_string(n)),
                         "2025-01-01 00:00:00", 1.0, status);
    int sort = 0;
    for (int person : person_numbers) {
      db_.add_speaker(test_uuid(1000 * n + sort), test_uuid(n), "Speaker", test_uuid(person), sort);
      ++sort;
    }
  }

  // "name:count:email,email" per listed person, or the error chain.
  std::vector<std::string> people(std::optional<std::string_view> filter = std::nullopt,
                                  std::int64_t limit = 500) {
    // A missing store yields a sentinel line rather than an empty vector, so a test expecting no
    // people cannot pass by accident.
    std::optional<ReadStore> store = open_store();
    if (!store) return {"<no store>"};
    return people_of(*store, filter, limit);
  }

  // Static and taking the store, so one ReadStore can be listed many times, as the concurrent test
  // needs.
  static std::vector<std::string> people_of(ReadStore& store,
                                            std::optional<std::string_view> filter = std::nullopt,
                                            std::int64_t limit = 500) {
    Result<std::vector<dto::Person>> listed = store.list_people(filter, limit);
    // A failed listing becomes one "<error> " line, letting tests assert failure through the same
    // vector comparison.
    if (!listed) return {"<error> " + listed.error().chain()};
    std::vector<std::string> out;
    for (const dto::Person& person : *listed) {
      std::string line = person.name + ":" + std::to_string(person.conversation_count) + ":";
      for (std::size_t i = 0; i < person.emails.size(); ++i) {
        line += (i > 0 ? "," : "") + person.emails[i];
      }
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(PeopleTest, SummaryReadsFlagsAndDate) {
  db_.add_conversation(test_uuid(1), "With summary");
  db_.add_summary(test_uuid(1), "Text", "de", /*stale=*/true, /*partial=*/false,
                  "2025-03-14 09:26:53.000");
  // Stored as 7, not 1, so the read must treat any non-zero as true.
  db_.exec("UPDATE summary SET isStale = 7");  // any non-zero is true
  std::optional<ReadStore> store = open_store();
  ASSERT_TRUE(store);
  Result<std::optional<dto::Summary>> summary = store->get_summary(uuid(1));
  ASSERT_TRUE(summary && summary->has_value());
  EXPECT_EQ(
      dto::to_json(**summary),
      R"({"text":"Text","language":"de","isStale":true,"partial":false,"createdAt":"2025-03-14T09:26:53Z"})");
  // No summary, and no conversation at all, are both nothing.
  db_.add_conversation(test_uuid(2), "Without");
  EXPECT_FALSE(store->get_summary(uuid(2))->has_value());
  EXPECT_FALSE(store->get_summary(uuid(3))->has_value());
  db_.exec("UPDATE summary SET partial = NULL");
  // A NULL flag is data of the wrong kind and fails the read instead of giving false.
  EXPECT_FALSE(store->get_summary(uuid(1)).ok());
}

// Names sort by bytes, so "Alice" < "Zed" < "alice" < "bob". Alice counts 2: conversation 1, plus
// conversation 2 once despite two speakers; capturing conversation 3 is left out. Her repeated
// address appears once and addresses come sorted. Zed's failed conversation 4 is not counted.
TEST_F(PeopleTest, ListsPeopleLinkedToSpeakersInByteOrder) {
  db_.add_person(test_uuid(1), "bob");
  db_.add_person(test_uuid(2), "Alice");
  db_.add_person(test_uuid(3), "alice");
  db_.add_person(test_uuid(4), "Zed");
  db_.add_person(test_uuid(5), "Nobody");  // linked to no speaker: not listed
  db_.add_email(test_uuid(2), "z@alice.com");
  db_.add_email(test_uuid(2), "a@alice.com");
  db_.add_email(test_uuid(2), "a@alice.com");
  conversation_with(1, {1, 2, 3, 4});
  conversation_with(2, {2, 2});
  conversation_with(3, {2}, "capturing");
  conversation_with(4, {4}, "failed");
  EXPECT_EQ(people(), (std::vector<std::string>{"Alice:2:a@alice.com,z@alice.com",
                                                "Zed:1:", "alice:1:", "bob:1:"}));
  EXPECT_EQ(people(std::nullopt, 2),
            (std::vector<std::string>{"Alice:2:a@alice.com,z@alice.com", "Zed:1:"}));
}

// Listed because a speaker links to Ann, even though no completed conversation adds to the count.
TEST_F(PeopleTest, PersonSeenOnlyInUnfinishedConversationsHasCountZero) {
  db_.add_person(test_uuid(1), "Ann");
  conversation_with(1, {1}, "capturing");
  EXPECT_EQ(people(), std::vector<std::string>{"Ann:0:"});
}

// Each name gets its own conversation, so every listed person has count 1.
TEST_F(PeopleTest, FilterMatchesSubstringsWithLiteralWildcards) {
  const char* names[] = {"Ann",           "JOANNA",         "Hannah",    "Bob",
                         "\xC3\x85nnika", "Team 50% split", "Route 500", "a_b",
                         "axb",           "back\\slash",    "backslash"};
  int n = 1;
  for (const char* name : names) {
    db_.add_person(test_uuid(n), name);
    conversation_with(n, {n});
    ++n;
  }
  // A name holding a NUL, which LIKE would read only up to "Zo".
  db_.exec("INSERT INTO person VALUES (" + uuid_blob(test_uuid(n)) + ", 'Zo' || char(0) || 'e')");
  conversation_with(n, {n});
  const std::string nul_name = std::string("Zo\0e", 4) + ":1:";
  struct Case {
    std::string_view filter;
    std::vector<std::string> want;
  };
  // "50%" rejects "Route 500" and "_" rejects "axb" because the wildcards are escaped; "ann"
  // matches "JOANNA" through ASCII case folding.
  const Case cases[] = {
      {"ann", {"Ann:1:", "Hannah:1:", "JOANNA:1:"}},
      {"50%", {"Team 50% split:1:"}},
      {"_", {"a_b:1:"}},
      {"\\", {"back\\slash:1:"}},
      {"\xC3\xA5nn", {}},  // LIKE folds ASCII letters only
      {"\xC3\x85nn", {"\xC3\x85nnika:1:"}},
      {"zzz", {}},
      // A NUL matches itself, not the end of the filter.
      {std::string_view("\0", 1), {nul_name}},
      {std::string_view("n\0", 2), {}},
      {std::string_view("O\0E", 3), {nul_name}},
      {std::string_view("o\0x", 3), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.filter)));
    EXPECT_EQ(people(c.filter), c.want);
  }
}

// add_merge takes the alias first, then the canonical person.
TEST_F(PeopleTest, FollowsActiveMerges) {
  db_.add_person(test_uuid(1), "Anna");
  db_.add_person(test_uuid(2), "Anna B");
  db_.add_email(test_uuid(1), "z@a.com");
  db_.add_email(test_uuid(2), "a@b.com");
  db_.add_email(test_uuid(2), "z@a.com");
  conversation_with(1, {2});
  conversation_with(2, {2}, "capturing");
  conversation_with(3, {2});

  db_.add_merge(test_uuid(2), test_uuid(1));  // B into A; speakers link to B only
  EXPECT_EQ(people(), std::vector<std::string>{"Anna:2:a@b.com,z@a.com"});

  db_.exec("UPDATE personMerge SET undoneAt = '2025-05-01 00:00:00'");
  // Once the merge is undone, Anna has no linked speaker and drops out, while Anna B is listed on
  // her own.
  EXPECT_EQ(people(), std::vector<std::string>{"Anna B:2:a@b.com,z@a.com"});

  // A chain: C into B into A; a conversation of C's counts for A.
  db_.exec("UPDATE personMerge SET undoneAt = NULL");
  db_.add_person(test_uuid(3), "Cy");
  db_.add_merge(test_uuid(3), test_uuid(2));
  conversation_with(4, {3});
  // Walking C to B to A adds conversation 4, so the count rises from 2 to 3.
  EXPECT_EQ(people(), std::vector<std::string>{"Anna:3:a@b.com,z@a.com"});
}

TEST_F(PeopleTest, MergeCyclesEndTheWalks) {
  // Ann and Bea merged into each other have no canonical end and are not listed; Cy, into
  // whom Bea was also merged, is, with everyone's addresses and conversations.
  db_.add_person(test_uuid(1), "Ann");
  db_.add_person(test_uuid(2), "Bea");
  db_.add_person(test_uuid(4), "Dee");
  db_.add_person(test_uuid(5), "Eve");
  db_.add_email(test_uuid(1), "ann@x");
  db_.add_merge(test_uuid(1), test_uuid(2));
  db_.add_merge(test_uuid(2), test_uuid(1));
  db_.add_merge(test_uuid(4), test_uuid(5));
  db_.add_merge(test_uuid(5), test_uuid(4));
  conversation_with(1, {1});
  conversation_with(2, {4});
  // Both pairs form cycles, so the roots step finds no canonical end and the listing is empty.
  EXPECT_EQ(people(), std::vector<std::string>{});

  db_.add_person(test_uuid(3), "Cy");
  db_.add_merge(test_uuid(2), test_uuid(3));
  // Bea now also leads to Cy, which is no alias, so Cy becomes the end for Bea and, through Bea,
  // for Ann. Cy's member walk reaches Bea and then Ann, giving Ann's address and conversation 1;
  // Dee and Eve stay cycled and unlisted.
  EXPECT_EQ(people(), std::vector<std::string>{"Cy:1:ann@x"});
}

TEST_F(PeopleTest, ListingReadsOneStateWhileAMergeIsToggled) {
  db_.exec("PRAGMA journal_mode = WAL");  // as the app runs it: the writer never waits
  db_.add_person(test_uuid(1), "Ann");
  db_.add_person(test_uuid(2), "Bea");
  db_.add_email(test_uuid(1), "ann@x");
  db_.add_email(test_uuid(2), "bea@x");
  conversation_with(1, {1});
  conversation_with(2, {2});
  conversation_with(3, {2});
  db_.add_merge(test_uuid(2), test_uuid(1), /*undone=*/true);
  // The two possible results are fixed before the writer starts; any other listing shows a read
  // that saw both states.
  const std::vector<std::string> apart = people();
  db_.exec("UPDATE personMerge SET undoneAt = NULL");
  const std::vector<std::string> merged = people();
  ASSERT_EQ(apart, (std::vector<std::string>{"Ann:1:ann@x", "Bea:2:bea@x"}));
  ASSERT_EQ(merged, (std::vector<std::string>{"Ann:3:ann@x,bea@x"}));

  // A writer merges B into A and undoes it, again and again, while one store lists.
  std::atomic<bool> done{false};
  std::atomic<int> toggles{0};
  std::thread writer([&] {
    RawConnection raw(db_path());
    // With the busy timeout the writer waits for its lock instead of failing; failed updates are
    // simply not counted as toggles.
    sqlite3_busy_timeout(raw.get(), 5000);
    const char* const kToggle[] = {"UPDATE personMerge SET undoneAt = '2025-05-01 00:00:00'",
                                   "UPDATE personMerge SET undoneAt = NULL"};
    for (int i = 0; !done; ++i) {
      if (sqlite3_exec(raw.get(), kToggle[i % 2], nullptr, nullptr, nullptr) == SQLITE_OK) {
        ++toggles;
      }
    }
  });
  std::optional<ReadStore> store = open_store();
  ASSERT_TRUE(store);
  int seen_apart = 0;
  int seen_merged = 0;
  // Until the writer has toggled many times and both states were seen; on a busy machine the
  // writer may wait long for its first turn, so the bound is time, not a number of calls.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Continues until at least 2000 toggles and both states were seen, or until the deadline.
  while ((toggles < 2000 || seen_apart == 0 || seen_merged == 0) &&
         std::chrono::steady_clock::now() < give_up) {
    const std::vector<std::string> got = people_of(*store);
    if (got == apart) {
      ++seen_apart;
    } else if (got == merged) {
      ++seen_merged;
    } else {
      // E.g. "Ann:3" together with "Bea:2" would mean the listing and a count came from different
      // states.
      ADD_FAILURE() << "a listing mixing two states: " << ::testing::PrintToString(got);
      break;
    }
  }
  // Must precede join, since the writer loops until done is set.
  done = true;
  writer.join();
  EXPECT_GT(toggles.load(), 0);
  EXPECT_GT(seen_apart, 0);
  EXPECT_GT(seen_merged, 0);
}

TEST_F(PeopleTest, NobodyListedNeedsNoConversationTable) {
  db_.exec("DROP TABLE lirk");
  // With nobody listed, the per-person count statement never runs, so the missing lirk table
  // causes no error.
  EXPECT_EQ(people(), std::vector<std::string>{});
  db_.add_person(test_uuid(1), "Ann");
  db_.add_speaker(test_uuid(2), test_uuid(3), "Speaker", test_uuid(1), 0);
  // Ann is linked, but the filter excludes her, so again no count is needed.
  EXPECT_EQ(people("nobody"), std::vector<std::string>{});
  // Once someone is listed, the count needs the table.
  const std::vector<std::string> listed = people();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].starts_with("<error> ")) << listed[0];
}

// Each case leaves exactly one bad row, and the whole listing must fail rather than skip it.
TEST_F(PeopleTest, DataOfTheWrongKindFailsTheList) {
  struct Case {
    const char* name;
    const char* sql;
  };
  const Case cases[] = {
      {"NULL name", "UPDATE person SET name = NULL WHERE name = 'Bea'"},
      {"NULL e-mail address", "UPDATE personEmail SET email = NULL"},
      {"person id stored as text",
       "UPDATE person SET id = 'p2' WHERE name = 'Bea'; UPDATE lirkSpeaker SET personId = 'p2'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset each time, because the previous case left its data corrupted.
    db_.exec(
        "DELETE FROM person; DELETE FROM personEmail; DELETE FROM lirk; DELETE FROM lirkSpeaker");
    db_.add_person(test_uuid(1), "Ann");
    db_.add_person(test_uuid(2), "Bea");
    db_.add_email(test_uuid(2), "bea@x");
    conversation_with(1, {1, 2});
    ASSERT_EQ(people().size(), 2u);
    // In the third case every speaker points to the text id, so Ann drops out and only Bea is
    // listed, with an id that is not a BLOB.
    db_.exec(c.sql);
    const std::vector<std::string> got = people();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].starts_with("<error> ")) << got[0];
  }
}

}  // namespace
}  // namespace lirk_mcp::store
