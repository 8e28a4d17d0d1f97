// The search expression builder: a query becomes quoted FTS5 prefix terms. The expression
// is well formed for any query, and FTS5 takes it without crashing.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fuzz/fuzz_support.h"
#include "search/query.h"

namespace {

bool separates(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 && !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
}

// "term"* joined by single spaces; no term is empty or holds a separator.
void check_shape(std::string_view query, const std::string& expression) {
  bool has_term = false;
  for (char c : query) has_term = has_term || !separates(c);
  LIRK_FUZZ_CHECK(expression.empty() == !has_term);
  std::size_t pos = 0;
  while (pos < expression.size()) {
    if (pos > 0) {
      LIRK_FUZZ_CHECK(expression[pos] == ' ');
      ++pos;
    }
    LIRK_FUZZ_CHECK(expression[pos] == '"');
    const std::size_t close = expression.find('"', pos + 1);
    LIRK_FUZZ_CHECK(close != std::string::npos && close > pos + 1);
    for (std::size_t i = pos + 1; i < close; ++i) LIRK_FUZZ_CHECK(!separates(expression[i]));
    LIRK_FUZZ_CHECK(close + 1 < expression.size() && expression[close + 1] == '*');
    pos = close + 2;
  }
}

sqlite3* fts_database() {
  static sqlite3* db = [] {
    sqlite3* opened = nullptr;
    sqlite3_open(":memory:", &opened);
    sqlite3_exec(opened,
                 "CREATE VIRTUAL TABLE t USING fts5(text);"
                 "INSERT INTO t VALUES ('the budget for Q3'), ('שלום עולם'), ('café crème');",
                 nullptr, nullptr, nullptr);
    return opened;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const std::string expression =
      lirk_mcp::search::match_expression(lirk_mcp::search::query_terms(query));
  check_shape(query, expression);
  // The tool passes FTS5 expressions built from valid text only; whatever FTS5 answers is
  // the answer, but it must answer.
  if (expression.empty() || !lirk_mcp::is_valid_utf8(query)) return 0;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(fts_database(),
                         "SELECT rowid, snippet(t, 0, '', '', '…', 32) FROM t "
                         "WHERE t MATCH ?1 ORDER BY bm25(t)",
                         -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(statement, 1, expression.data(), static_cast<int>(expression.size()),
                      SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
  }
  sqlite3_finalize(statement);
  return 0;
}
