#include "sqlite/sqlite.h"

#include <functional>
#include <unordered_map>

#include "base/text.h"

namespace lirk_mcp::sqlite {
namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>()(text);
  }
};

}  // namespace

// The statements kept on one connection, by text. A place holds the idle statement, or null
// while it is handed out (or after its text failed to prepare). Places are never removed
// before the connection closes, so a handed-out statement can always find its way back.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() {
    for (auto& [text, statement] : places_) sqlite3_finalize(statement);
  }

  // The place of `sql`; null when the text has none and the cache is full.
  sqlite3_stmt** place(std::string_view sql) {
    const auto found = places_.find(sql);
    if (found != places_.end()) return &found->second;
    if (places_.size() >= kMaxKeptStatements) return nullptr;
    return &places_.emplace(std::string(sql), nullptr).first->second;
  }

 private:
  // Node-based: a place's address stays valid while others are added.
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> places_;
};

namespace {

// Statements are prepared from a bare handle, so the handle itself must lead to its cache.
// SQLite 3.40 has no per-connection client data (that came in 3.44); the argument slot of the
// rollback hook serves instead: with no hook function it is only stored, never called, and
// this program sets no rollback hook. Reading the slot means setting it and putting it back,
// two plain stores on a connection its owner serialises: no lock, no process-wide table.
StatementCache* cache_of(sqlite3* db) {
  void* cache = sqlite3_rollback_hook(db, nullptr, nullptr);
  sqlite3_rollback_hook(db, nullptr, cache);
  return static_cast<StatementCache*>(cache);
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

}  // namespace

ErrorKind error_kind_of(int code) {
  switch (code & 0xff) {
    case SQLITE_INTERRUPT:
      return ErrorKind::DeadlineExceeded;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
    case SQLITE_READONLY:  // a hot journal or a WAL index that a reader cannot create
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
      return ErrorKind::Unavailable;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ErrorKind::DataLoss;
    default:
      return ErrorKind::Generic;
  }
}

Error sqlite_error(sqlite3* db, int code) {
  if (db == nullptr) return Error(sqlite3_errstr(code), error_kind_of(code));
  return Error(sqlite3_errmsg(db), error_kind_of(code));
}

Connection::Connection() noexcept = default;
Connection::Connection(sqlite3* db) noexcept : db_(db) {}
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::reset(sqlite3* db) {
  close();
  db_ = db;
}

void Connection::close() {
  cache_.reset();  // kept statements are finalized before the connection closes
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

void Connection::keep_prepared_statements() {
  if (db_ == nullptr || cache_ != nullptr) return;
  cache_ = std::make_unique<StatementCache>();
  sqlite3_rollback_hook(db_, nullptr, cache_.get());
}

Status end_open_transaction(sqlite3* db) {
  if (sqlite3_get_autocommit(db) != 0) return {};
  Status rolled_back = execute(db, "ROLLBACK");
  if (sqlite3_get_autocommit(db) != 0) return {};
  if (!rolled_back) return std::move(rolled_back).error().context("ending a read transaction");
  return Error("a read transaction is still open after its rollback");
}

Status execute(sqlite3* db, const std::string& sql) {
  Result<Statement> statement = Statement::prepare(db, sql);
  if (!statement) return std::move(statement).error();
  Result<bool> stepped = statement->step();
  if (!stepped) return std::move(stepped).error();
  return {};
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  StatementCache* cache = cache_of(db);
  sqlite3_stmt** kept = cache != nullptr ? cache->place(sql) : nullptr;
  if (kept == nullptr) return prepare_new(db, sql, 0, nullptr);
  // Given back reset and unbound, so it runs from the start with no values left over.
  if (*kept != nullptr) return Statement(std::exchange(*kept, nullptr), kept);
  return prepare_new(db, sql, SQLITE_PREPARE_PERSISTENT, kept);
}

Result<Statement> Statement::prepare_single_use(sqlite3* db, std::string_view sql) {
  return prepare_new(db, sql, 0, nullptr);
}

Result<Statement> Statement::prepare_new(sqlite3* db, std::string_view sql, unsigned flags,
                                         sqlite3_stmt** kept) {
  sqlite3_stmt* raw = nullptr;
  const int rc =
      sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return sqlite_error(db, rc);
  }
  if (raw == nullptr) return Error("empty SQL statement");
  return Statement(raw, kept);
}

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const {
  if (kept == nullptr || *kept != nullptr) {
    sqlite3_finalize(statement);
    return;
  }
  // Ends the statement's read, so that the next run sees the database as it is then.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  *kept = statement;
}

Status Statement::bind_result(int rc) const {
  if (rc != SQLITE_OK) return sqlite_error(sqlite3_db_handle(statement_.get()), rc);
  return {};
}

Status Statement::bind_text(int parameter, std::string_view text) {
  return bind_result(sqlite3_bind_text64(statement_.get(), parameter, text.data(), text.size(),
                                         SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_blob(int parameter, std::span<const std::uint8_t> bytes) {
  // A zero-length blob needs a non-null pointer, or SQLite binds NULL.
  static const std::uint8_t kNoBytes = 0;
  const void* data = bytes.empty() ? &kNoBytes : bytes.data();
  return bind_result(
      sqlite3_bind_blob64(statement_.get(), parameter, data, bytes.size(), SQLITE_TRANSIENT));
}

Status Statement::bind_integer(int parameter, std::int64_t value) {
  return bind_result(sqlite3_bind_int64(statement_.get(), parameter, value));
}

Status Statement::bind_pointer(int parameter, void* pointer, const char* type) {
  return bind_result(sqlite3_bind_pointer(statement_.get(), parameter, pointer, type, nullptr));
}

Status Statement::reset() {
  const int rc = sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
  return bind_result(rc);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(sqlite3_db_handle(statement_.get()), rc);
}

Result<int> Statement::column_index(std::string_view name) const {
  const int count = sqlite3_column_count(statement_.get());
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(statement_.get(), i);
    if (column != nullptr && name == column) return i;
  }
  return Error("no result column named " + std::string(name));
}

Error Statement::column_type_error(int index, const char* expected) const {
  const char* name = sqlite3_column_name(statement_.get(), index);
  return Error("column " + std::string(name != nullptr ? name : "?") + " (index " +
               std::to_string(index) + ") holds " + type_name(type(index)) + ", expected " +
               expected);
}

Result<std::string> Statement::required_text(int index) const {
  if (type(index) != SQLITE_TEXT) return column_type_error(index, "TEXT");
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), index));
  const int size = sqlite3_column_bytes(statement_.get(), index);
  const std::string_view bytes(text != nullptr ? text : "", static_cast<std::size_t>(size));
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return to_valid_utf8(bytes);
}

Result<std::optional<std::string>> Statement::optional_text(int index) const {
  if (type(index) == SQLITE_NULL) return std::optional<std::string>();
  Result<std::string> text = required_text(index);
  if (!text) return std::move(text).error();
  return std::optional<std::string>(std::move(text).value());
}

Result<std::int64_t> Statement::integer(int index) const {
  if (type(index) != SQLITE_INTEGER) return column_type_error(index, "INTEGER");
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_.get(), index));
}

Result<bool> Statement::flag(int index) const {
  if (type(index) != SQLITE_INTEGER) return column_type_error(index, "INTEGER");
  return sqlite3_column_int64(statement_.get(), index) != 0;
}

Result<std::vector<std::uint8_t>> Statement::blob(int index) const {
  if (type(index) != SQLITE_BLOB) return column_type_error(index, "BLOB");
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.get(), index));
  const int size = sqlite3_column_bytes(statement_.get(), index);
  if (data == nullptr) return std::vector<std::uint8_t>();
  return std::vector<std::uint8_t>(data, data + size);
}

Result<std::optional<std::vector<std::uint8_t>>> Statement::optional_blob(int index) const {
  if (type(index) == SQLITE_NULL) return std::optional<std::vector<std::uint8_t>>();
  Result<std::vector<std::uint8_t>> bytes = blob(index);
  if (!bytes) return std::move(bytes).error();
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes).value());
}

Result<ReadTransaction> ReadTransaction::begin(sqlite3* db) {
  Status begun = execute(db, "BEGIN DEFERRED");
  if (!begun) return std::move(begun).error();
  return ReadTransaction(db);
}

ReadTransaction::~ReadTransaction() {
  if (db_ != nullptr) (void)execute(db_, "ROLLBACK");  // nothing was written; failure is moot
}

}  // namespace lirk_mcp::sqlite
