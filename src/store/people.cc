// The people listing: the persons linked to a speaker, directly or through persons merged
// into them, by name, each with the addresses and the completed conversations of all its
// members. Every statement of one listing reads one snapshot.
//
// The literal statements (people_statements.cc) walk the merge ancestry of every person in the
// library, and two recursive statements run per listed person, so their cost follows the library.
// The page walk instead reads the active merges once, takes persons in listing order and asks, for
// each one it meets, only about that person and its members, until the page is full. What
// it learns stays on the connection for as long as PRAGMA data_version does not change: read
// inside the snapshot, that number changes with every commit the snapshot can see, so nothing
// is ever answered from before such a commit. Data the walk cannot compare as SQL does (an
// id that is not a BLOB, a listed name that is not text) takes the literal statements.

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "sqlite/conversions.h"
#include "store/people_statements.h"
#include "store/queries.h"
#include "store/read_store.h"

namespace lirk_mcp::store {
namespace {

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

// The persons the walk considers, without a filter, with one, and with one that holds a NUL.
constexpr const char* kOrderSql = "SELECT id, name FROM person";
constexpr const char* kOrderFilterSql =
    "SELECT id, name FROM person WHERE name LIKE ?1 ESCAPE '\\'";
constexpr const char* kOrderNulFilterSql =
    "SELECT id, name FROM person WHERE instr(lower(name), lower(?1)) > 0";
// Whether the person table has a rowid ("wr": WITHOUT ROWID).
constexpr const char* kWithoutRowidSql =
    "SELECT wr FROM pragma_table_list('person') WHERE schema = 'main'";
// A member counts for the listing when it is a person and a speaker is linked to it.
constexpr const char* kMemberListedSql =
    "SELECT 1 FROM person WHERE id = ?1 AND EXISTS (SELECT 1 FROM lirkSpeaker WHERE "
    "lirkSpeaker.personId = ?1)";
constexpr const char* kDataVersionSql = "PRAGMA data_version";

// `persons` in the order of the literal listing: "ORDER BY person.name" over a scan of the
// table with a LIMIT keeps equal names in the order of the scan. That is rowid order; a table
// without rowid has none, and is scanned in the order of its primary key, the id.
std::string in_listing_order(const char* persons, bool without_rowid) {
  return std::string(persons) + (without_rowid ? " ORDER BY name, id" : " ORDER BY name, rowid");
}

// Beyond this many persons the walk keeps nothing and the literal statements answer: the
// listing order is held whole, and must stay small beside the server's memory.
constexpr std::size_t kMaxWalkedPeople = 200'000;

// One person row in listing order, as stored.
struct OrderedPerson {
  std::string id;
  int id_type = SQLITE_NULL;
  std::string name;  // the stored bytes when the name is TEXT
  int name_type = SQLITE_NULL;
};

// What the walk learned about one person.
struct PersonFacts {
  bool listed = false;
  bool read = false;  // emails and conversation_count hold the person's values
  std::vector<std::string> emails;
  std::int64_t conversation_count = 0;
};

// The persons of `statement` (id, name), in its order; nothing when there are too many.
Result<std::optional<std::vector<OrderedPerson>>> ordered_people(Statement& statement) {
  std::vector<OrderedPerson> people;
  while (true) {
    LIRK_ASSIGN_OR_RETURN(const bool more, statement.step());
    if (!more) return std::optional<std::vector<OrderedPerson>>(std::move(people));
    if (people.size() == kMaxWalkedPeople) return std::nullopt;
    OrderedPerson& person = people.emplace_back();
    person.id_type = sqlite3_value_type(statement.value(0));
    person.id = bytes_of(statement.value(0));
    person.name_type = sqlite3_value_type(statement.value(1));
    if (person.name_type == SQLITE_TEXT) person.name = bytes_of(statement.value(1));
  }
}

}  // namespace

// The walk's knowledge of one snapshot, kept between listings while the data version holds.
struct PeopleCache {
  std::optional<std::int64_t> data_version;         // nothing is known without one
  std::optional<Merges> merges;                     // absent when a merge id is not a BLOB
  bool without_rowid = false;                       // the person table is WITHOUT ROWID
  std::unordered_set<std::string> aliases;          // persons merged into another, by active merges
  std::optional<std::vector<OrderedPerson>> order;  // every person, in listing order
  std::unordered_map<std::string, PersonFacts> facts;

  // Reads the data version of the snapshot and, when it changed, forgets everything and
  // reads the active merges, and whether the person table has a rowid, again.
  Status track(sqlite3* db) {
    LIRK_ASSIGN_OR_RETURN(Statement version, Statement::prepare(db, kDataVersionSql));
    LIRK_ASSIGN_OR_RETURN(const bool found, version.step());
    if (!found) return Error("PRAGMA data_version returned no row");
    LIRK_ASSIGN_OR_RETURN(const std::int64_t now, version.integer(0));
    if (data_version == now) return {};
    *this = PeopleCache();
    LIRK_ASSIGN_OR_RETURN(merges, active_merges(db));
    // Asked after a read of the snapshot, which brings the schema up to date with it.
    LIRK_ASSIGN_OR_RETURN(Statement table, Statement::prepare(db, kWithoutRowidSql));
    LIRK_ASSIGN_OR_RETURN(const bool has_table, table.step());
    // Without a person table the listing's own statements fail, with SQLite's message.
    if (has_table) {
      LIRK_ASSIGN_OR_RETURN(without_rowid, table.flag(0));
    }
    if (merges) {
      for (const auto& [canonical, members] : *merges)
        aliases.insert(members.begin(), members.end());
    }
    data_version = now;
    return {};
  }

  // Whether a speaker is linked to `person` or to a person merged into it.
  Result<bool> listed(sqlite3* db, const std::string& person,
                      const std::vector<std::string>& members) {
    if (const auto known = facts.find(person); known != facts.end()) return known->second.listed;
    LIRK_ASSIGN_OR_RETURN(Statement probe, Statement::prepare(db, kMemberListedSql));
    bool listed = false;
    for (const std::string& member : members) {
      LIRK_RETURN_IF_ERROR(probe.reset());
      LIRK_RETURN_IF_ERROR(probe.bind_blob(1, as_span(member)));
      LIRK_ASSIGN_OR_RETURN(listed, probe.step());
      if (listed) break;
    }
    if (facts.size() >= kMaxWalkedPeople) facts.clear();
    facts[person].listed = listed;
    return listed;
  }
};

namespace {

// The persons the listing considers, in its order: every person (kept in the cache while the
// data version holds) or, into `filtered`, those whose name matches the filter. Null when
// there are too many.
Result<const std::vector<OrderedPerson>*> candidates(
    sqlite3* db, PeopleCache& cache, std::optional<std::string_view> name_filter,
    std::optional<std::vector<OrderedPerson>>& filtered) {
  if (!name_filter) {
    if (!cache.order) {
      LIRK_ASSIGN_OR_RETURN(
          Statement statement,
          Statement::prepare(db, in_listing_order(kOrderSql, cache.without_rowid)));
      LIRK_ASSIGN_OR_RETURN(cache.order, ordered_people(statement));
    }
    return cache.order ? &*cache.order : nullptr;
  }
  const bool holds_nul = name_filter->find('\0') != std::string_view::npos;
  LIRK_ASSIGN_OR_RETURN(
      Statement statement,
      Statement::prepare(db, in_listing_order(holds_nul ? kOrderNulFilterSql : kOrderFilterSql,
                                              cache.without_rowid)));
  LIRK_RETURN_IF_ERROR(
      statement.bind_text(1, holds_nul ? std::string(*name_filter) : like_pattern(*name_filter)));
  LIRK_ASSIGN_OR_RETURN(filtered, ordered_people(statement));
  return filtered ? &*filtered : nullptr;
}

// The listed persons among `people`, in order, at most `limit`, with their members; nothing
// when the walk meets data that only the literal statements compare as SQL does.
Result<std::optional<std::vector<std::pair<const OrderedPerson*, std::vector<std::string>>>>> walk(
    sqlite3* db, PeopleCache& cache, const std::vector<OrderedPerson>& people, std::int64_t limit) {
  std::vector<std::pair<const OrderedPerson*, std::vector<std::string>>> page;
  for (const OrderedPerson& person : people) {
    if (static_cast<std::int64_t>(page.size()) >= limit) break;
    if (person.id_type != SQLITE_BLOB) return std::nullopt;
    if (cache.aliases.contains(person.id)) continue;
    std::vector<std::string> members = members_of(person.id, *cache.merges);
    LIRK_ASSIGN_OR_RETURN(const bool listed, cache.listed(db, person.id, members));
    if (!listed) continue;
    if (person.name_type != SQLITE_TEXT) return std::nullopt;
    page.emplace_back(&person, std::move(members));
  }
  return page;
}

// The page walk; nothing when the literal statements must answer.
Result<std::optional<std::vector<dto::Person>>> walk_people(
    sqlite3* db, PeopleCache& cache, std::optional<std::string_view> name_filter,
    std::int64_t limit) {
  LIRK_RETURN_IF_ERROR(cache.track(db));
  if (!cache.merges) return std::nullopt;
  std::optional<std::vector<OrderedPerson>> filtered;
  LIRK_ASSIGN_OR_RETURN(const std::vector<OrderedPerson>* people,
                        candidates(db, cache, name_filter, filtered));
  if (people == nullptr) return std::nullopt;
  LIRK_ASSIGN_OR_RETURN(auto page, walk(db, cache, *people, limit));
  if (!page) return std::nullopt;

  // The addresses and counts of everyone listed, with one pair of statements for the page.
  std::optional<MemberReads> reads;
  std::vector<dto::Person> listed;
  listed.reserve(page->size());
  for (const auto& [row, members] : *page) {
    PersonFacts& facts = cache.facts[row->id];
    if (!facts.read) {
      if (!reads) {
        LIRK_ASSIGN_OR_RETURN(reads, MemberReads::prepare(db));
      }
      LIRK_ASSIGN_OR_RETURN(std::vector<std::string> emails, reads->emails(members));
      LIRK_ASSIGN_OR_RETURN(facts.conversation_count,
                            reads->completed_conversations(row->id, members));
      facts.emails = std::move(emails);
      facts.read = true;
    }
    dto::Person& person = listed.emplace_back();
    person.id = decode_uuid_blob(as_span(row->id));
    person.name = is_valid_utf8(row->name) ? row->name : to_valid_utf8(row->name);
    person.emails = facts.emails;
    person.conversation_count = facts.conversation_count;
  }
  return listed;
}

}  // namespace

Result<std::vector<dto::Person>> ReadStore::list_people(std::optional<std::string_view> name_filter,
                                                        std::int64_t limit) {
  sqlite3* db = connection_.get();
  LIRK_ASSIGN_OR_RETURN(const ReadTransaction snapshot, ReadTransaction::begin(db));
  if (!people_cache_) people_cache_ = std::make_shared<PeopleCache>();
  Result<std::optional<std::vector<dto::Person>>> walked =
      walk_people(db, *people_cache_, name_filter, limit);
  if (!walked) {
    *people_cache_ = PeopleCache();  // nothing learned from a failed listing is kept
    return std::move(walked).error();
  }
  if (*walked) return std::move(**walked);
  return literal_people(db, name_filter, limit);
}

}  // namespace lirk_mcp::store
