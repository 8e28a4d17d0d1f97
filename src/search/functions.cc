/*
 * Finds FTS5's extension interface on a connection and registers the search's three auxiliary
 * functions through it. Each function is wrapped so that an out-of-memory exception becomes an SQL
 * error instead of crossing FTS5's C frames. register_functions calls fts5_of first, and a null
 * interface makes registration answer false rather than fail.
 */
#include "search/functions.h"

#include <new>
#include <optional>
#include <utility>

#include "sqlite/sqlite.h"

namespace lirk_mcp::search {
namespace {

// FTS5 is C: nothing may throw through it. Running short of memory fails the statement.
template <void (*Function)(const Fts5ExtensionApi*, Fts5Context*, sqlite3_context*, int,
                           sqlite3_value**)>
void guarded(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
             sqlite3_value** argv) {
  try {
    Function(api, fts, result, argc, argv);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(result);
  }
}

}  // namespace

Result<fts5_api*> fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  // FTS5 hands out its API this way: stepping the statement, with a pointer bound under the type
  // "fts5_api_ptr", writes the interface into `api`.
  int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    rc = sqlite3_step(statement);
  }
  // Without FTS5 the statement does not prepare ("no such function"): an answer, not a failure.
  std::optional<Error> stopped;
  // Only errors of kind DeadlineExceeded or Unavailable become a failure; any other code leaves
  // `api` null, so the caller sees no FTS5.
  if (rc != SQLITE_OK && rc != SQLITE_ROW) {
    const ErrorKind kind = sqlite::error_kind_of(rc);
    if (kind == ErrorKind::DeadlineExceeded || kind == ErrorKind::Unavailable) {
      stopped = sqlite::sqlite_error(db, rc);
    }
  }
  // Runs on every path, including a failed prepare that left `statement` null, which SQLite
  // accepts.
  sqlite3_finalize(statement);
  if (stopped) return std::move(*stopped);
  // An interface older than version 2 answers null, just as a missing FTS5 does.
  return api != nullptr && api->iVersion >= 2 ? api : nullptr;
}

Result<bool> register_functions(sqlite3* db) {
  LIRK_ASSIGN_OR_RETURN(fts5_api* const api, fts5_of(db));
  if (api == nullptr) return false;
  const auto create = [api](const char* name, fts5_extension_function function) {
    return api->xCreateFunction(api, name, nullptr, function, nullptr) == SQLITE_OK;
  };
  // The && chain stops at the first refusal, so the functions after it are then left unregistered.
  return create(kPhrasesFunction, &guarded<phrases_function>) &&
         create(kCollectFunction, &guarded<collect_function>) &&
         create(kSnippetFunction, &guarded<snippet_function>);
}

}  // namespace lirk_mcp::search
