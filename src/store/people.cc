// Summaries and people.

#include <string>

#include "store/conversions.h"
#include "store/queries.h"
#include "store/read_store.h"

namespace lirk_mcp::store {
namespace {

constexpr const char* kSummarySql =
    "SELECT text, language, isStale, partial, createdAt FROM summary WHERE lirkId = ?1";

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

// "%", "_" and "\" match themselves once escaped with "\".
std::string like_pattern(std::string_view filter) {
  std::string pattern = "%";
  for (char c : filter) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

struct PersonRow {
  std::vector<std::uint8_t> id;
  std::string name;
};

Result<std::vector<std::string>> person_emails(sqlite3* db, std::span<const std::uint8_t> id) {
  Result<Statement> statement = Statement::prepare(db, kEmailsSql);
  if (!statement) return std::move(statement).error();
  if (Status bound = statement->bind_blob(1, id); !bound) return std::move(bound).error();
  std::vector<std::string> emails;
  while (true) {
    Result<bool> row = statement->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    Result<std::string> email = statement->required_text(0);
    if (!email) return std::move(email).error();
    emails.push_back(std::move(email).value());
  }
  return emails;
}

Result<std::int64_t> completed_conversations(sqlite3* db, std::span<const std::uint8_t> id) {
  Result<Statement> statement = Statement::prepare(db, kConversationCountSql);
  if (!statement) return std::move(statement).error();
  if (Status bound = statement->bind_blob(1, id); !bound) return std::move(bound).error();
  if (Status bound = statement->bind_text(2, "complete"); !bound) return std::move(bound).error();
  Result<bool> row = statement->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error("the conversation count returned no row");
  return statement->integer(0);
}

}  // namespace

Result<std::optional<dto::Summary>> ReadStore::get_summary(const Uuid& id) {
  Result<Statement> statement = Statement::prepare(connection_.get(), kSummarySql);
  if (!statement) return std::move(statement).error();
  if (Status bound = statement->bind_blob(1, id_bytes(id)); !bound) {
    return std::move(bound).error();
  }
  Result<bool> row = statement->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<dto::Summary>();
  dto::Summary summary;
  Result<std::string> text = statement->required_text(0);
  if (!text) return std::move(text).error();
  summary.text = std::move(text).value();
  Result<std::string> language = statement->required_text(1);
  if (!language) return std::move(language).error();
  summary.language = std::move(language).value();
  Result<bool> is_stale = statement->flag(2);
  if (!is_stale) return std::move(is_stale).error();
  summary.is_stale = *is_stale;
  Result<bool> partial = statement->flag(3);
  if (!partial) return std::move(partial).error();
  summary.partial = *partial;
  Result<std::string> created_at = statement->required_text(4);
  if (!created_at) return std::move(created_at).error();
  summary.created_at = iso8601(*created_at);
  return std::optional<dto::Summary>(std::move(summary));
}

Result<std::vector<dto::Person>> ReadStore::list_people(std::optional<std::string_view> name_filter,
                                                        std::int64_t limit) {
  sqlite3* db = connection_.get();
  std::vector<PersonRow> rows;
  {
    const std::string sql =
        std::string(kPeopleBaseSql) + (name_filter ? kPeopleFilterSql : kPeopleOrderSql);
    Result<Statement> statement = Statement::prepare(db, sql);
    if (!statement) return std::move(statement).error();
    int limit_parameter = 1;
    if (name_filter) {
      if (Status bound = statement->bind_text(1, like_pattern(*name_filter)); !bound) {
        return std::move(bound).error();
      }
      limit_parameter = 2;
    }
    if (Status bound = statement->bind_integer(limit_parameter, limit); !bound) {
      return std::move(bound).error();
    }
    while (true) {
      Result<bool> row = statement->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      Result<std::vector<std::uint8_t>> id = statement->blob(0);
      if (!id) return std::move(id).error();
      Result<std::string> name = statement->required_text(1);
      if (!name) return std::move(name).error();
      rows.push_back(PersonRow{std::move(id).value(), std::move(name).value()});
    }
  }

  std::vector<dto::Person> people;
  people.reserve(rows.size());
  for (PersonRow& row : rows) {
    dto::Person person;
    person.id = decode_uuid_blob(row.id);
    person.name = std::move(row.name);
    Result<std::vector<std::string>> emails = person_emails(db, row.id);
    if (!emails) return std::move(emails).error();
    person.emails = std::move(emails).value();
    Result<std::int64_t> count = completed_conversations(db, row.id);
    if (!count) return std::move(count).error();
    person.conversation_count = *count;
    people.push_back(std::move(person));
  }
  return people;
}

}  // namespace lirk_mcp::store
