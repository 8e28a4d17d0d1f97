#pragma once
// Owners for SQLite handles, the statements kept prepared on a connection, and the typed
// column reads every query of the store and the search shares. A column read fails (as a
// column-type error naming the column) when the stored value is not of the kind the query expects;
// nothing here throws or logs.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace lirk_mcp::sqlite {

class StatementCache;

// One SQLite connection and the statements kept prepared on it; both are closed when it is
// dropped (the statements first). Move-only. The caller serialises all use of the handle.
class Connection {
 public:
  Connection() noexcept;
  // Takes ownership of `db` (which may be null).
  explicit Connection(sqlite3* db) noexcept;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // Closes the connection held now and takes ownership of `db`.
  void reset(sqlite3* db = nullptr);

  // From now on, statements prepared on this connection through Statement::prepare are kept
  // prepared (SQLITE_PREPARE_PERSISTENT) when dropped, looked up by their text and reset with
  // cleared bindings before they are handed out again, until the connection closes. Keeps at
  // most kMaxKeptStatements texts; statements beyond them are finalized as usual.
  void keep_prepared_statements();

 private:
  void close();

  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;  // present once statements are kept
};

inline constexpr std::size_t kMaxKeptStatements = 128;

// The kind of failure an SQLite result code stands for: an interrupt is a spent time budget
// (its owner may know better, see ErrorKind::Cancelled); a busy or locked database, and a file
// this reader cannot reach as it is (an I/O error, a hot journal or a WAL index that a reader
// cannot write, a file that cannot be opened) is Unavailable; a damaged file or one that is no
// database is DataLoss; anything else (an SQL error) Generic.
ErrorKind error_kind_of(int code);

// The connection's last error, with SQLite's message (or the text of `code` when there is
// no connection to ask), of the kind error_kind_of(code).
Error sqlite_error(sqlite3* db, int code);

// Rolls back the transaction left open on `db`, if any: success when none is open
// afterwards. Run it with no progress handler installed and no interrupt pending, so that
// the end of a read can never be stopped part-way.
Status end_open_transaction(sqlite3* db);

// Runs SQL that returns no rows (transaction control).
Status execute(sqlite3* db, const std::string& sql);

// One prepared statement; finalized when dropped. Move-only.
class Statement {
 public:
  // Prepares `sql` on `db`; fails with SQLite's message. On a connection that keeps its
  // statements, hands out the kept statement of the same text when one is idle, and keeps
  // this one when it is dropped. The statement must not outlive the connection.
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  // Prepares `sql` for this statement alone, never kept: for text built per call (a list of
  // rowids), which would only fill the connection's cache.
  static Result<Statement> prepare_single_use(sqlite3* db, std::string_view sql);

  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // Parameters are numbered from 1, as in the SQL text (?1, ?2, ...). Values are copied.
  [[nodiscard]] Status bind_text(int parameter, std::string_view text);
  [[nodiscard]] Status bind_blob(int parameter, std::span<const std::uint8_t> bytes);
  [[nodiscard]] Status bind_integer(int parameter, std::int64_t value);
  // Binds `pointer` for SQL functions that ask for `type` (sqlite3_bind_pointer): SQL sees
  // NULL. `type` must outlive the binding; the caller keeps the pointee alive while it runs.
  [[nodiscard]] Status bind_pointer(int parameter, void* pointer, const char* type);

  // Makes the statement ready to run again from the start and clears its bindings, so that
  // a loop can prepare once and bind per run. Fails with the error of a failed last step.
  [[nodiscard]] Status reset();

  // Advances to the next row: true when a row is ready, false when the statement is done.
  // Fails with SQLite's message (a busy database fails after the connection's timeout).
  [[nodiscard]] Result<bool> step();

  // The index of the result column named `name`; fails when there is none.
  [[nodiscard]] Result<int> column_index(std::string_view name) const;

  // Typed reads of the current row's column `index`. Each fails with a column-type error
  // naming the column when the value is not of the kind asked for.
  //
  // TEXT only (NULL fails). Invalid UTF-8 is replaced by U+FFFD.
  [[nodiscard]] Result<std::string> required_text(int index) const;
  // NULL is absent; any other non-TEXT value fails.
  [[nodiscard]] Result<std::optional<std::string>> optional_text(int index) const;
  // INTEGER only.
  [[nodiscard]] Result<std::int64_t> integer(int index) const;
  // INTEGER only; non-zero is true.
  [[nodiscard]] Result<bool> flag(int index) const;
  // BLOB only; an empty BLOB gives no bytes.
  [[nodiscard]] Result<std::vector<std::uint8_t>> blob(int index) const;
  // NULL is absent; BLOB gives its bytes; anything else fails.
  [[nodiscard]] Result<std::optional<std::vector<std::uint8_t>>> optional_blob(int index) const;

  // The raw value of column `index` of the current row, valid until the next step.
  sqlite3_value* value(int index) const { return sqlite3_column_value(statement_.get(), index); }

 private:
  // Puts a kept statement back, reset and unbound, into its place in the connection's cache
  // (`kept`, null for a statement that is not kept); finalizes it when the place is taken.
  struct Finalizer {
    sqlite3_stmt** kept = nullptr;
    void operator()(sqlite3_stmt* statement) const;
  };

  Statement(sqlite3_stmt* statement, sqlite3_stmt** kept) : statement_(statement, {kept}) {}
  static Result<Statement> prepare_new(sqlite3* db, std::string_view sql, unsigned flags,
                                       sqlite3_stmt** kept);
  int type(int index) const { return sqlite3_column_type(statement_.get(), index); }
  Error column_type_error(int index, const char* expected) const;
  Status bind_result(int rc) const;

  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// A snapshot read: "BEGIN DEFERRED" when opened, "ROLLBACK" when dropped. A failed
// rollback is ignored here (nothing is ever written, so there is nothing to lose): the
// connection's owner checks after every operation that no transaction is left open, and ends
// it with end_open_transaction.
class ReadTransaction {
 public:
  // Fails with SQLite's message when the transaction cannot be begun.
  static Result<ReadTransaction> begin(sqlite3* db);

  ReadTransaction(ReadTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  ReadTransaction& operator=(ReadTransaction&&) = delete;
  ReadTransaction(const ReadTransaction&) = delete;
  ~ReadTransaction();

 private:
  explicit ReadTransaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace lirk_mcp::sqlite
