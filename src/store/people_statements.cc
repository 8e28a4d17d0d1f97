#include "store/people_statements.h"

#include <span>
#include <utility>

#include "sqlite/conversions.h"
#include "sqlite/sqlite.h"
#include "store/queries.h"

namespace lirk_mcp::store {
namespace {

// The canonical persons that are the canonical end of at least one person linked to a
// speaker. The ancestry walk keeps (person, canonical) pairs, a finite set that UNION
// de-duplicates, so it ends even when active merges form a cycle; persons on such a cycle
// have no canonical end and are not listed.
constexpr const char* kPeopleBaseSql =
    "WITH RECURSIVE ancestry(personId, canonicalId) AS (SELECT id, id FROM person UNION SELECT "
    "ancestry.personId, personMerge.canonicalPersonId FROM ancestry JOIN personMerge ON "
    "personMerge.aliasPersonId = ancestry.canonicalId WHERE personMerge.undoneAt IS NULL), roots "
    "AS (SELECT ancestry.personId, ancestry.canonicalId FROM ancestry WHERE NOT EXISTS (SELECT 1 "
    "FROM personMerge WHERE personMerge.aliasPersonId = ancestry.canonicalId AND "
    "personMerge.undoneAt IS NULL)) SELECT person.id, person.name FROM person WHERE NOT EXISTS "
    "(SELECT 1 FROM personMerge WHERE personMerge.aliasPersonId = person.id AND "
    "personMerge.undoneAt IS NULL) AND EXISTS (SELECT 1 FROM roots JOIN lirkSpeaker ON "
    "lirkSpeaker.personId = roots.personId WHERE roots.canonicalId = person.id)";
constexpr const char* kPeopleOrderSql = " ORDER BY person.name LIMIT ?1";
constexpr const char* kPeopleFilterSql =
    " AND person.name LIKE ?1 ESCAPE '\\' ORDER BY person.name LIMIT ?2";
// LIKE reads its text only up to the first NUL, so "%\0%" would be "%" and match every name.
// A filter holding a NUL is matched over the whole stored text instead: the same substring
// test with ASCII letters folded, as lower() folds only those and instr() compares bytes.
constexpr const char* kPeopleNulFilterSql =
    " AND instr(lower(person.name), lower(?1)) > 0 ORDER BY person.name LIMIT ?2";

// The members walk keeps single ids under UNION, so it too ends on a cycle.
constexpr const char* kEmailsSql =
    "WITH RECURSIVE members(id) AS (SELECT ?1 UNION SELECT personMerge.aliasPersonId FROM "
    "personMerge JOIN members ON personMerge.canonicalPersonId = members.id WHERE "
    "personMerge.undoneAt IS NULL) SELECT DISTINCT email FROM personEmail JOIN members ON "
    "members.id = personEmail.personId ORDER BY email";
constexpr const char* kConversationCountSql =
    "WITH RECURSIVE members(id) AS (SELECT ?1 UNION SELECT personMerge.aliasPersonId FROM "
    "personMerge JOIN members ON personMerge.canonicalPersonId = members.id WHERE "
    "personMerge.undoneAt IS NULL) SELECT COUNT(DISTINCT lirkSpeaker.lirkId) FROM lirkSpeaker "
    "JOIN members ON members.id = lirkSpeaker.personId JOIN lirk ON lirk.id = lirkSpeaker.lirkId "
    "WHERE lirk.status = ?2";

struct PersonRow {
  std::vector<std::uint8_t> id;
  std::string name;
};

Result<std::vector<std::string>> person_emails(sqlite3* db, std::span<const std::uint8_t> id) {
  LIRK_ASSIGN_OR_RETURN(Statement statement, prepare_for_id(db, kEmailsSql, id));
  std::vector<std::string> emails;
  while (true) {
    LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
    if (!more) return emails;
    LIRK_ASSIGN_OR_RETURN(std::string email, statement.required_text(0));
    emails.push_back(std::move(email));
  }
}

}  // namespace

Result<std::int64_t> completed_conversations_of(sqlite3* db, std::span<const std::uint8_t> id) {
  LIRK_ASSIGN_OR_RETURN(Statement statement, prepare_for_id(db, kConversationCountSql, id));
  LIRK_RETURN_IF_ERROR(statement.bind_text(2, "complete"));
  LIRK_ASSIGN_OR_RETURN(const bool counted, statement.step());
  if (!counted) return Error("the conversation count returned no row");
  return statement.integer(0);
}

std::string like_pattern(std::string_view filter) {
  std::string pattern = "%";
  for (char c : filter) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

Result<std::vector<dto::Person>> literal_people(sqlite3* db,
                                                std::optional<std::string_view> name_filter,
                                                std::int64_t limit) {
  std::vector<PersonRow> rows;
  {
    const bool holds_nul = name_filter && name_filter->find('\0') != std::string_view::npos;
    const char* const tail = !name_filter ? kPeopleOrderSql
                             : holds_nul  ? kPeopleNulFilterSql
                                          : kPeopleFilterSql;
    LIRK_ASSIGN_OR_RETURN(Statement statement,
                          Statement::prepare(db, std::string(kPeopleBaseSql) + tail));
    int limit_parameter = 1;
    if (name_filter) {
      const std::string pattern =
          holds_nul ? std::string(*name_filter) : like_pattern(*name_filter);
      LIRK_RETURN_IF_ERROR(statement.bind_text(1, pattern));
      limit_parameter = 2;
    }
    LIRK_RETURN_IF_ERROR(statement.bind_integer(limit_parameter, limit));
    while (true) {
      LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
      if (!more) break;
      PersonRow& row = rows.emplace_back();
      LIRK_ASSIGN_OR_RETURN(row.id, statement.blob(0));
      LIRK_ASSIGN_OR_RETURN(row.name, statement.required_text(1));
    }
  }
  std::vector<dto::Person> people;
  people.reserve(rows.size());
  for (PersonRow& row : rows) {
    dto::Person& person = people.emplace_back();
    person.id = decode_uuid_blob(row.id);
    person.name = std::move(row.name);
    LIRK_ASSIGN_OR_RETURN(person.emails, person_emails(db, row.id));
    LIRK_ASSIGN_OR_RETURN(person.conversation_count, completed_conversations_of(db, row.id));
  }
  return people;
}

}  // namespace lirk_mcp::store
