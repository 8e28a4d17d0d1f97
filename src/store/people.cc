// Summaries and people.

#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/text.h"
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
  LIRK_ASSIGN_OR_RETURN(Statement statement, prepare_for_id(db, kEmailsSql, id));
  std::vector<std::string> emails;
  while (true) {
    LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
    if (!more) return emails;
    LIRK_ASSIGN_OR_RETURN(std::string email, statement.required_text(0));
    emails.push_back(std::move(email));
  }
}

Result<std::int64_t> completed_conversations_of(sqlite3* db, std::span<const std::uint8_t> id) {
  LIRK_ASSIGN_OR_RETURN(Statement statement, prepare_for_id(db, kConversationCountSql, id));
  LIRK_RETURN_IF_ERROR(statement.bind_text(2, "complete"));
  LIRK_ASSIGN_OR_RETURN(const bool counted, statement.step());
  if (!counted) return Error("the conversation count returned no row");
  return statement.integer(0);
}

// The fast path reads each table with one indexed lookup per person instead of a recursive
// statement per person: whose plan SQLite picks from the database's statistics, and once the
// app has run ANALYZE it scans lirkSpeaker for every person. These lookups have one plan.
constexpr const char* kActiveMergesSql =
    "SELECT aliasPersonId, canonicalPersonId FROM personMerge WHERE undoneAt IS NULL";
constexpr const char* kMemberEmailsSql = "SELECT email FROM personEmail WHERE personId = ?1";
constexpr const char* kMemberConversationsSql =
    "SELECT lirkSpeaker.lirkId FROM lirkSpeaker CROSS JOIN lirk ON lirk.id = lirkSpeaker.lirkId "
    "WHERE lirkSpeaker.personId = ?1 AND lirk.status = ?2";

std::string bytes_of(sqlite3_value* value) {
  const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
  return std::string(data != nullptr ? data : "",
                     static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// Canonical person -> the persons merged into it, ids as their stored bytes.
using Merges = std::map<std::string, std::vector<std::string>>;

// The active merges, canonical person -> the persons merged into it. Nothing when an id is
// not a BLOB: the ids are compared here as bytes, which matches SQL's comparison only for
// BLOBs, so such data takes the recursive statements.
Result<std::optional<Merges>> active_merges(sqlite3* db) {
  LIRK_ASSIGN_OR_RETURN(Statement statement, Statement::prepare(db, kActiveMergesSql));
  Merges aliases;
  while (true) {
    LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
    if (!more) return aliases;
    sqlite3_value* alias = statement.value(0);
    sqlite3_value* canonical = statement.value(1);
    if (sqlite3_value_type(alias) != SQLITE_BLOB || sqlite3_value_type(canonical) != SQLITE_BLOB) {
      return std::nullopt;
    }
    aliases[bytes_of(canonical)].push_back(bytes_of(alias));
  }
}

// The person and everyone merged into it through active merges, directly or through a chain.
// A visited set ends the walk on a cycle, as UNION does in the recursive statement.
std::vector<std::string> members_of(const std::string& person, const Merges& aliases) {
  std::vector<std::string> members = {person};
  std::set<std::string> seen = {person};
  for (std::size_t next = 0; next < members.size(); ++next) {
    const auto found = aliases.find(members[next]);
    if (found == aliases.end()) continue;
    for (const std::string& alias : found->second) {
      if (seen.insert(alias).second) members.push_back(alias);
    }
  }
  return members;
}

std::span<const std::uint8_t> as_span(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Per-person reads of the fast path, each statement prepared once per listing.
class MemberReads {
 public:
  static Result<MemberReads> prepare(sqlite3* db) {
    LIRK_ASSIGN_OR_RETURN(Statement emails, Statement::prepare(db, kMemberEmailsSql));
    LIRK_ASSIGN_OR_RETURN(Statement conversations, Statement::prepare(db, kMemberConversationsSql));
    return MemberReads(db, std::move(emails), std::move(conversations));
  }

  // The distinct addresses of all members in byte order, as SELECT DISTINCT ... ORDER BY
  // email gives them: compared and sorted as stored, then read as text.
  Result<std::vector<std::string>> emails(const std::vector<std::string>& members) {
    std::set<std::string> stored;
    for (const std::string& member : members) {
      LIRK_RETURN_IF_ERROR(emails_.reset());
      LIRK_RETURN_IF_ERROR(emails_.bind_blob(1, as_span(member)));
      while (true) {
        LIRK_ASSIGN_OR_RETURN(const bool more, emails_.step());
        if (!more) break;
        if (sqlite3_value_type(emails_.value(0)) != SQLITE_TEXT) {
          return std::move(emails_.required_text(0)).error();  // the column-type error
        }
        stored.insert(bytes_of(emails_.value(0)));
      }
    }
    std::vector<std::string> out;
    out.reserve(stored.size());
    for (const std::string& email : stored) {
      out.push_back(is_valid_utf8(email) ? email : to_valid_utf8(email));
    }
    return out;
  }

  // The number of distinct completed conversations with a speaker linked to a member.
  Result<std::int64_t> completed_conversations(const std::string& person,
                                               const std::vector<std::string>& members) {
    std::set<std::pair<int, std::string>> conversations;
    for (const std::string& member : members) {
      LIRK_RETURN_IF_ERROR(conversations_.reset());
      LIRK_RETURN_IF_ERROR(conversations_.bind_blob(1, as_span(member)));
      LIRK_RETURN_IF_ERROR(conversations_.bind_text(2, "complete"));
      while (true) {
        LIRK_ASSIGN_OR_RETURN(const bool more, conversations_.step());
        if (!more) break;
        const int type = sqlite3_value_type(conversations_.value(0));
        // Numbers can be equal across INTEGER and REAL; only SQL counts those right.
        if (type != SQLITE_BLOB && type != SQLITE_TEXT) {
          return completed_conversations_of(db_, as_span(person));
        }
        conversations.emplace(type, bytes_of(conversations_.value(0)));
      }
    }
    return static_cast<std::int64_t>(conversations.size());
  }

 private:
  MemberReads(sqlite3* db, Statement emails, Statement conversations)
      : db_(db), emails_(std::move(emails)), conversations_(std::move(conversations)) {}

  sqlite3* db_;
  Statement emails_;
  Statement conversations_;
};

}  // namespace

Result<std::optional<dto::Summary>> ReadStore::get_summary(const Uuid& id) {
  LIRK_ASSIGN_OR_RETURN(Statement statement,
                        prepare_for_id(connection_.get(), kSummarySql, id_bytes(id)));
  LIRK_ASSIGN_OR_RETURN(const bool found, statement.step());
  if (!found) return std::nullopt;
  dto::Summary summary;
  LIRK_ASSIGN_OR_RETURN(summary.text, statement.required_text(0));
  LIRK_ASSIGN_OR_RETURN(summary.language, statement.required_text(1));
  LIRK_ASSIGN_OR_RETURN(summary.is_stale, statement.flag(2));
  LIRK_ASSIGN_OR_RETURN(summary.partial, statement.flag(3));
  LIRK_ASSIGN_OR_RETURN(const std::string created_at, statement.required_text(4));
  summary.created_at = iso8601(created_at);
  return summary;
}

Result<std::vector<dto::Person>> ReadStore::list_people(std::optional<std::string_view> name_filter,
                                                        std::int64_t limit) {
  sqlite3* db = connection_.get();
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

  // Nobody listed reads nothing more, as the per-person statements then never run: a
  // database without one of the tables they read still answers the empty list.
  if (rows.empty()) return std::vector<dto::Person>();

  LIRK_ASSIGN_OR_RETURN(const std::optional<Merges> merges, active_merges(db));
  std::optional<MemberReads> reads;
  if (merges) {
    LIRK_ASSIGN_OR_RETURN(reads, MemberReads::prepare(db));
  }

  std::vector<dto::Person> people;
  people.reserve(rows.size());
  for (PersonRow& row : rows) {
    dto::Person person;
    person.id = decode_uuid_blob(row.id);
    person.name = std::move(row.name);
    if (reads) {
      const std::string id(row.id.begin(), row.id.end());
      const std::vector<std::string> members = members_of(id, *merges);
      LIRK_ASSIGN_OR_RETURN(person.emails, reads->emails(members));
      LIRK_ASSIGN_OR_RETURN(person.conversation_count, reads->completed_conversations(id, members));
    } else {
      LIRK_ASSIGN_OR_RETURN(person.emails, person_emails(db, row.id));
      LIRK_ASSIGN_OR_RETURN(person.conversation_count, completed_conversations_of(db, row.id));
    }
    people.push_back(std::move(person));
  }
  return people;
}

}  // namespace lirk_mcp::store
