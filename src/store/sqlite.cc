/*
 * Wraps SQLite's C calls in Result and Status values, so that each failing return code becomes an
 * Error that carries the connection's message, or the code's own text when there is no connection.
 * A Statement is prepared, bound through bind_*, advanced with step, read through typed column
 * accessors that check the storage class first, and reset to run again. ReadTransaction pairs
 * BEGIN DEFERRED in begin with ROLLBACK in its destructor, and a moved-from transaction holds a
 * null db_ and issues nothing.
 */
#include "store/sqlite.h"

#include "base/text.h"

namespace lirk_mcp::store {
namespace {

// Names a storage class for column-type errors; any code other than the four value classes,
// SQLITE_NULL included, reads as NULL.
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

Error sqlite_error(sqlite3* db, int code) {
  // With no connection there is no last error to ask for, so the result code's generic text is
  // used instead.
  if (db == nullptr) return Error(sqlite3_errstr(code));
  return Error(sqlite3_errmsg(db));
}

Status execute(sqlite3* db, const std::string& sql) {
  // There is no row callback, so any rows the SQL returns are discarded; the error message comes
  // from sqlite_error, not from an out-parameter.
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(db, rc);
  return {};
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // Passing the byte length lets a string_view that is not NUL-terminated be prepared; only the
  // first statement in the text is compiled and the tail is ignored.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(raw);  // owns the handle even on failure
  if (rc != SQLITE_OK) return sqlite_error(db, rc);
  // Text holding only whitespace or comments compiles to no statement while still returning
  // SQLITE_OK, so that case needs its own error.
  if (raw == nullptr) return Error("empty SQL statement");
  return statement;
}

Status Statement::bind_result(int rc) const {
  // Bind, reset and step errors ask the statement's own connection for the message, so callers
  // never pass db.
  if (rc != SQLITE_OK) return sqlite_error(sqlite3_db_handle(statement_.get()), rc);
  return {};
}

Status Statement::bind_text(int parameter, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the text may point into a
  // temporary.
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

Status Statement::reset() {
  // sqlite3_reset returns the error of a failed last step; bindings are cleared regardless before
  // that code is reported.
  const int rc = sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
  return bind_result(rc);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(statement_.get());
  // Any other code, such as SQLITE_BUSY, falls through to an error with the connection's message.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(sqlite3_db_handle(statement_.get()), rc);
}

Result<int> Statement::column_index(std::string_view name) const {
  const int count = sqlite3_column_count(statement_.get());
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(statement_.get(), i);
    // The match is exact and case-sensitive, and the first column with the name wins; a null name
    // is skipped.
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
  // Checking the class first means no implicit conversion happens: a number is rejected rather
  // than rendered as text.
  if (type(index) != SQLITE_TEXT) return column_type_error(index, "TEXT");
  // The pointer is fetched before the byte count, which is the order SQLite documents for a count
  // that matches the pointer.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), index));
  const int size = sqlite3_column_bytes(statement_.get(), index);
  // A null pointer becomes an empty view; with a size of zero nothing is read.
  const std::string_view bytes(text != nullptr ? text : "", static_cast<std::size_t>(size));
  // Valid text is copied as is; otherwise each invalid sequence is repaired, so 'A' followed by a
  // lone 0xC3 becomes "A\xEF\xBF\xBD".
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return to_valid_utf8(bytes);
}

Result<std::optional<std::string>> Statement::optional_text(int index) const {
  // Only NULL is absent; INTEGER, REAL or BLOB fall through to required_text and fail with its
  // type error.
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
  // Any non-zero integer, such as 2 or -1, is true; a REAL 1.0 fails the class check.
  return sqlite3_column_int64(statement_.get(), index) != 0;
}

Result<std::vector<std::uint8_t>> Statement::blob(int index) const {
  if (type(index) != SQLITE_BLOB) return column_type_error(index, "BLOB");
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.get(), index));
  const int size = sqlite3_column_bytes(statement_.get(), index);
  // A zero-length BLOB can come back as a null pointer, so the empty vector avoids building a
  // range from null.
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
  // DEFERRED takes no lock until the first read, which is when the snapshot actually starts.
  Status begun = execute(db, "BEGIN DEFERRED");
  if (!begun) return std::move(begun).error();
  // The object exists only once BEGIN has succeeded, so its destructor rolls back only a
  // transaction that was begun.
  return ReadTransaction(db);
}

ReadTransaction::~ReadTransaction() {
  if (db_ != nullptr) (void)execute(db_, "ROLLBACK");  // nothing was written; failure is moot
}

}  // namespace lirk_mcp::store
