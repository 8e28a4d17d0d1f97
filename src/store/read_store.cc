#include "store/read_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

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
// How many SQLite virtual machine steps run between two looks at the clock: a few
// microseconds of work, so a spent budget stops a statement at once and costs nothing.
constexpr int kProgressSteps = 10000;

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

struct Judgement {
  SchemaStatus status;
  std::string reason;  // why it is refused; empty when servable
};

Judgement probe_failed(const Error& error) {
  return {SchemaStatus::NotInitialized, "the schema could not be read: " + error.chain()};
}

std::string versions_found(const VersionRecord& record) {
  return "schema version " + std::to_string(record.schema_version) + ", minimum reader version " +
         std::to_string(record.min_reader_version) + "; this reader is version " +
         std::to_string(kReaderSchemaVersion);
}

// Judges the schema. A failing probe ends the judgement with NotInitialized (a database that
// cannot be probed is not one we can serve); its error becomes the reason.
Judgement judge_schema(sqlite3* db) {
  const Result<bool> has_meta = table_exists(db, "schema_meta");
  if (!has_meta) return probe_failed(has_meta.error());
  std::optional<VersionRecord> record;
  if (*has_meta) {
    Result<std::optional<VersionRecord>> read = read_version_record(db);
    if (!read) return probe_failed(read.error());
    record = *read;
  }
  const Result<bool> has_lirk = table_exists(db, "lirk");
  if (!has_lirk) return probe_failed(has_lirk.error());
  if (record) {
    if (record->min_reader_version > kReaderSchemaVersion) {
      return {SchemaStatus::ReaderTooOld, versions_found(*record)};
    }
    if (record->schema_version >= kReaderSchemaVersion) return {SchemaStatus::Ready, {}};
    return {SchemaStatus::DatabaseOlder, versions_found(*record)};
  }
  if (*has_lirk) return {SchemaStatus::Unversioned, {}};
  return {SchemaStatus::NotInitialized, "no schema version record and no lirk table"};
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The file an SQLite name opens: the name itself, or for a "file:" URI its path as SQLite
// reads it (after an empty or "localhost" authority, up to "?" or "#", %HH decoded). Nothing
// when the URI's path holds an encoded NUL, which SQLite cuts differently.
std::optional<std::string> file_name_of(const std::string& name) {
  if (!name.starts_with("file:")) return name;
  std::size_t at = 5;
  if (name.compare(at, 2, "//") == 0) {
    at = name.find('/', at + 2);
    if (at == std::string::npos) return std::string();
  }
  std::string file;
  for (; at < name.size() && name[at] != '?' && name[at] != '#'; ++at) {
    char c = name[at];
    if (c == '%' && at + 2 < name.size() && is_hex(name[at + 1]) && is_hex(name[at + 2])) {
      c = static_cast<char>(hex_value(name[at + 1]) * 16 + hex_value(name[at + 2]));
      if (c == '\0') return std::nullopt;
      at += 2;
    }
    file.push_back(c);
  }
  return file;
}

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

Result<bool> table_exists(sqlite3* db, const std::string& table) {
  Result<Statement> statement =
      Statement::prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!statement) return std::move(statement).error();
  if (Status bound = statement->bind_text(1, table); !bound) return std::move(bound).error();
  return statement->step();
}

// The deadline of the operation running now, checked by the connection's progress handler.
struct ReadStore::Budget {
  explicit Budget(std::chrono::milliseconds time_budget) : limit(time_budget) {}

  // Called by SQLite every kProgressSteps steps; non-zero interrupts the statement.
  static int on_progress(void* self) {
    Budget& budget = *static_cast<Budget*>(self);
    if (!budget.deadline || std::chrono::steady_clock::now() < *budget.deadline) return 0;
    budget.spent = true;
    return 1;
  }

  std::chrono::milliseconds limit;
  std::optional<std::chrono::steady_clock::time_point> deadline;  // while an operation runs
  bool spent = false;
};

ReadStore::BudgetScope::BudgetScope(Budget& budget) : budget_(budget) {
  budget_.deadline = std::chrono::steady_clock::now() + budget_.limit;
  budget_.spent = false;
}

ReadStore::BudgetScope::~BudgetScope() { budget_.deadline.reset(); }

ReadStore::ReadStore() = default;
ReadStore::ReadStore(ReadStore&&) noexcept = default;
ReadStore& ReadStore::operator=(ReadStore&&) noexcept = default;
ReadStore::~ReadStore() { connection_.reset(); }

bool ReadStore::budget_spent() const { return budget_ != nullptr && budget_->spent; }

bool ReadStore::still_at_path() const {
  if (!identity_) return true;
  struct stat found {};
  if (::stat(file_name_.c_str(), &found) != 0) return false;
  return found.st_dev == identity_->device && found.st_ino == identity_->inode;
}

Result<ReadStore> ReadStore::open(const std::filesystem::path& path, OpenOptions options) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) {
    return Error("the path contains a NUL byte").context(kOpenContext + path.string());
  }
  ReadStore store;
  store.path_ = path;
  store.options_ = options;
  // Only a regular file can be a database. Anything else is refused before SQLite opens it:
  // opening a FIFO blocks until a writer comes, and a device reads without end. A name that
  // stat cannot find is left to SQLite, which fails as it always has (or opens ":memory:").
  if (std::optional<std::string> file = file_name_of(native)) {
    struct stat found {};
    if (::stat(file->c_str(), &found) == 0) {
      if (!S_ISREG(found.st_mode)) {
        return Error(path.string() + " is " + kind_of(found.st_mode) + ", not a regular file")
            .context(kOpenContext + path.string());
      }
      store.identity_ = FileIdentity{found.st_dev, found.st_ino};
    }
    store.file_name_ = std::move(*file);
  }

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(native.c_str(), &raw, kOpenFlags, nullptr);
  store.connection_.reset(raw);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) {
    const std::string message = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return Error(message + ": " + path.string()).context(kOpenContext + path.string());
  }
  sqlite3* db = store.connection_.get();
  keep_prepared_statements(db);
  const int timeout_rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (timeout_rc != SQLITE_OK) {
    return sqlite_error(db, timeout_rc).context(kOpenContext + path.string());
  }
  store.budget_ = std::make_unique<Budget>(options.time_budget);
  sqlite3_progress_handler(db, kProgressSteps, &Budget::on_progress, store.budget_.get());

  Judgement judgement = store.within_budget([&] { return judge_schema(db); });
  store.status_ = judgement.status;
  store.schema_reason_ = std::move(judgement.reason);
  // A linear-time twin of snippet() for searches; without it they use the built-in.
  store.exact_snippet_ = register_snippet_function(db);
  return store;
}

}  // namespace lirk_mcp::store
