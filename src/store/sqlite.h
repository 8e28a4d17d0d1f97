#pragma once
// Owners for SQLite handles, the statements kept prepared on a connection, and the typed
// column reads every query of the store shares. A column read fails (as a column-type error
// naming the column) when the stored value is not of the kind the query expects; nothing here
// throws or logs.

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

namespace lirk_mcp::store {

// Finalizes the statements kept on the connection (see keep_prepared_statements), then
// closes it.
struct ConnectionCloser {
  void operator()(sqlite3* db) const;
};

// One SQLite connection; closed when dropped.
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// From now on, statements prepared on `db` through Statement::prepare are kept prepared
// (SQLITE_PREPARE_PERSISTENT) when dropped, looked up by their text and reset with cleared
// bindings before they are handed out again, until the Connection that owns `db` closes. The
// caller owns `db` through a Connection and serialises all use of it, as for any statement.
// Keeps at most kMaxKeptStatements texts; statements beyond them are finalized as usual.
void keep_prepared_statements(sqlite3* db);
inline constexpr std::size_t kMaxKeptStatements = 128;

// The connection's last error, with SQLite's message (or the text of `code` when there is
// no connection to ask).
Error sqlite_error(sqlite3* db, int code);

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

// A snapshot read: "BEGIN DEFERRED" when opened, "ROLLBACK" when dropped. Nothing is ever
// written, so the rollback only ends the read: the next one takes a fresh snapshot, and the
// app's checkpoints are not held back. A rollback that fails leaves the read open; the
// connection's next begin then fails with SQLite's message rather than reading old data.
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

}  // namespace lirk_mcp::store
