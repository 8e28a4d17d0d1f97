// The store's fast path against the statements it replaces: list_people walks persons in
// listing order, reads members, addresses and counts with one plan whatever the statistics
// say, and keeps what it learned while the database does not change. Each test runs the
// literal statements here, on fixtures with many ties, duplicates and merges, before and
// after ANALYZE, and requires the same JSON from the store. (The search's own fast path is
// held to its literal statements in search/engine_test.cc.)

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "store/queries.h"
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
