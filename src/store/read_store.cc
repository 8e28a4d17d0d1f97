#include "store/read_store.h"

#include <sqlite3.h>

#include <string>

#include "store/conversions.h"
#include "store/queries.h"
#include "store/snippet.h"

namespace lirk_mcp::store {
namespace {

// Read-only, URI names allowed, no connection mutex, extended result codes. Never
// SQLITE_OPEN_CREATE: a missing database is an error, not a new empty file.
constexpr int kOpenFlags =
    SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kOpenContext = "opening Lirk database read-only at ";

struct VersionRecord {
  std::int64_t schema_version = 0;
  std::int64_t min_reader_version = 0;
};

// The version record, absent when the row is missing or either value is not a number.
Result<std::optional<VersionRecord>> read_version_record(sqlite3* db) {
  Result<Statement> statement = Statement::prepare(
      db, "SELECT schema_version, min_reader_version FROM schema_meta WHERE id = 1");
  if (!statement) return std::move(statement).error();
  Result<bool> row = statement->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<VersionRecord>();
  const std::optional<std::int64_t> schema_version = lenient_integer(statement->value(0));
  const std::optional<std::int64_t> min_reader_version = lenient_integer(statement->value(1));
  if (!schema_version || !min_reader_version) return std::optional<VersionRecord>();
  return std::optional<VersionRecord>(VersionRecord{*schema_version, *min_reader_version});
}

// Judges the schema. A failing probe ends the judgement with NotInitialized; its error is
// deliberately dropped (a database that cannot be probed is not one we can serve).
SchemaStatus judge_schema(sqlite3* db) {
  const Result<bool> has_meta = table_exists(db, "schema_meta");
  if (!has_meta) return SchemaStatus::NotInitialized;
  std::optional<VersionRecord> record;
  if (*has_meta) {
    Result<std::optional<VersionRecord>> read = read_version_record(db);
    if (!read) return SchemaStatus::NotInitialized;
    record = *read;
  }
  const Result<bool> has_lirk = table_exists(db, "lirk");
  if (!has_lirk) return SchemaStatus::NotInitialized;
  if (record) {
    if (record->min_reader_version > kReaderSchemaVersion) return SchemaStatus::ReaderTooOld;
    if (record->schema_version >= kReaderSchemaVersion) return SchemaStatus::Ready;
    return SchemaStatus::DatabaseOlder;
  }
  return *has_lirk ? SchemaStatus::Unversioned : SchemaStatus::NotInitialized;
}

}  // namespace

Result<bool> table_exists(sqlite3* db, const std::string& table) {
  Result<Statement> statement =
      Statement::prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!statement) return std::move(statement).error();
  if (Status bound = statement->bind_text(1, table); !bound) return std::move(bound).error();
  return statement->step();
}

Result<ReadStore> ReadStore::open(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) {
    return Error("the path contains a NUL byte").context(kOpenContext + path.string());
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(native.c_str(), &raw, kOpenFlags, nullptr);
  Connection db(raw);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) {
    const std::string message = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return Error(message + ": " + path.string()).context(kOpenContext + path.string());
  }
  const int timeout_rc = sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  if (timeout_rc != SQLITE_OK) {
    return sqlite_error(db.get(), timeout_rc).context(kOpenContext + path.string());
  }
  const SchemaStatus status = judge_schema(db.get());
  // A linear-time twin of snippet() for searches; without it they use the built-in.
  const bool exact_snippet = register_snippet_function(db.get());
  return ReadStore(std::move(db), status, exact_snippet);
}

}  // namespace lirk_mcp::store
